/*
 * Renders the page and its parts as HTML strings. render_page copies the embedded template and
 * swaps each double-braced placeholder for a text, an asset URL or ready-made markup. The results
 * markup it takes can come from render_results_bar, render_file_result and render_alert, which
 * share the small helpers that write an element together with the data-* attributes its text was
 * filled from. Values are kept raw until they are written into markup and escaped there, once.
 * Asset URLs in the page and in page_assets come from the same function, so they agree.
 */
#include "service/web/page_renderer.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "service/web/embedded_files.h"
#include "service/web/escaping.h"
#include "service/web/file_names.h"

namespace quillow::service::web {
namespace {

constexpr std::size_t kDigestInPath = 16;  // 64 bits of the SHA-256 name a version

// Gives a reference into the embedded table, so nothing is copied. An unknown name throws, which
// spares callers a check.
const EmbeddedFile& embedded(std::string_view name) {
  for (const EmbeddedFile& file : embedded_files()) {
    if (file.name == name) return file;
  }
  throw std::logic_error("not embedded: " + std::string(name));
}

// "page.css" -> "/assets/page-<digest>.css".
std::string asset_path(const EmbeddedFile& file) {
  // Splits at the last dot, so "page-icon.svg" keeps its hyphen and its extension. A name without
  // a dot would make the second substr throw.
  std::size_t dot = file.name.rfind('.');
  return "/assets/" + std::string(file.name.substr(0, dot)) + "-" +
         std::string(file.digest.substr(0, kDigestInPath)) + std::string(file.name.substr(dot));
}

using Values = std::vector<std::pair<std::string_view, std::string>>;

// data-* attributes for `values`, named as the script's dataset reads them
// (bitDepth -> data-bit-depth).
std::string data_attributes(const Values& values) {
  // Each attribute starts with its own space, so the result can directly follow a tag name or
  // another attribute. Only the values are escaped; the names must be plain identifiers.
  std::string attributes;
  for (const auto& [name, value] : values) {
    attributes += " data-";
    for (char c : name) {
      if (c >= 'A' && c <= 'Z') {
        attributes.push_back('-');
        attributes.push_back(static_cast<char>(c - 'A' + 'a'));
      } else {
        attributes.push_back(c);
      }
    }
    attributes += "=\"" + html_escape(value) + "\"";
  }
  return attributes;
}

// <tag data-text="key" data-...>text</tag>: the script redoes its text
// from the same attributes when the language changes.
std::string text_element(std::string_view tag, Language language, std::string_view key,
                         const Values& values, std::string_view css_class = {}) {
  // The same raw `values` go into the attributes and into the sentence, and each use is escaped
  // separately. Passing values that are already escaped would show the references as text.
  std::string markup = "<" + std::string(tag);
  if (!css_class.empty()) markup += " class=\"" + std::string(css_class) + "\"";
  return markup + " data-text=\"" + html_escape(key) + "\"" + data_attributes(values) + ">" +
         html_escape(page_text(language, key, values)) + "</" + std::string(tag) + ">";
}

// preview_size never sets both: an enlarged image has percent 100 and a reduced one has factor 1.
const char* preview_class(const PreviewSize& shown) {
  if (shown.factor > 1) return "crisp";
  return shown.percent < 100 ? "smooth" : "real";
}

std::string image_card(Language language, const FileResult& result, const ImageSummary& image) {
  // The ampersand between the parameters must be escaped too, as this string goes into both the
  // src and the href attribute.
  const std::string source =
      html_escape("/png.php?i=" + std::to_string(image.index) + "&j=" + result.job_id);
  const std::string download_name = html_escape(png_file_name(result.file_name, image));
  const PreviewSize shown = preview_size(image.width, image.height);
  // These names must match the placeholders of the "alt", "dimensions" and "depth" texts, because
  // a placeholder without a value is filled with nothing.
  const Values values = {{"name", result.file_name},
                         {"width", std::to_string(image.width)},
                         {"height", std::to_string(image.height)},
                         {"bitDepth", std::to_string(image.bit_depth)}};
  const std::string data = data_attributes(values);
  // The width and height attributes hold the preview's size, not the image's own; the browser
  // scales the PNG to them. The image's real size is in the data-* attributes.
  std::string markup = "<li class=\"card\"><div class=\"preview\" data-preview><img src=\"" +
                       source + "\" width=\"" + std::to_string(shown.width) + "\" height=\"" +
                       std::to_string(shown.height) + "\" class=\"" + preview_class(shown) +
                       "\" alt=\"" + html_escape(page_text(language, "alt", values)) +
                       "\" data-alt=\"alt\"" + data + "></div><p class=\"size\">" +
                       text_element("span", language, "dimensions", values) + " " +
                       text_element("span", language, "depth", values) + "</p>";
  // `cut_off` holds values of ImageSummary::index, not positions in `images`, so the comparison is
  // with image.index. The card keeps its preview and link either way.
  if (std::find(result.cut_off.begin(), result.cut_off.end(), image.index) != result.cut_off.end())
    markup += "<p class=\"error\" role=\"alert\" data-text=\"error_image_cut_off\">" +
              html_escape(page_text(language, "error_image_cut_off")) + "</p>";
  // An image shown at its real size gets neither line.
  if (shown.factor > 1) {
    markup += text_element("p", language, "shown_larger",
                           {{"factor", std::to_string(shown.factor)}}, "shown");
  } else if (shown.percent < 100) {
    markup += text_element("p", language, "shown_smaller",
                           {{"percent", std::to_string(shown.percent)}}, "shown");
  }
  return markup + "<a class=\"download\" data-download href=\"" + source + "\" download=\"" +
         download_name + "\" title=\"" + download_name + "\" data-text=\"download\">" +
         html_escape(page_text(language, "download")) + "</a></li>";
}

std::string alert(Language language, std::string_view key, unsigned status,
                  std::string_view limit = {}) {
  // A status of 0 and an empty limit mean "not given": they add no attribute and no value for the
  // text.
  Values values;
  if (status != 0) values.emplace_back("status", std::to_string(status));
  if (!limit.empty()) values.emplace_back("limit", std::string(limit));
  return "<p class=\"error\" role=\"alert\" data-text=\"" + html_escape(key) + "\"" +
         data_attributes(values) + ">" + html_escape(page_text(language, key, values)) + "</p>";
}

// The texts of every language, for the script to switch without a reload.
// They never change, so the page builds this once.
std::string build_text_table() {
  // The patterns go in with their {name} placeholders unfilled, since the values differ from
  // element to element.
  std::string table;
  for (const PageText& text : page_texts()) {
    for (Language language : {Language::English, Language::Chinese}) {
      table += "<span data-key=\"" + html_escape(text.key) + "\" lang=\"" +
               std::string(language_tag(language)) + "\">" +
               html_escape(language == Language::Chinese ? text.chinese : text.english) +
               "</span>\n";
    }
  }
  return table;
}

// The value of one {{...}} placeholder of the template.
std::string placeholder(Language language, std::string_view name, std::string_view results,
                        std::string_view console_tool, std::size_t max_file_bytes,
                        std::size_t max_program_bytes) {
  // Whatever is returned here goes into the page unchanged, so each branch has to return finished
  // markup or text that needs no escaping.
  if (name == "lang") return std::string(language_tag(language));
  // Marks the page's language among the switch's links without script too.
  if (name.starts_with("current:"))
    return name.substr(8) == language_tag(language) ? "true" : "false";
  // Both blocks are already markup; escaping them here would show their tags as text.
  if (name == "results") return std::string(results);
  if (name == "console_tool") return std::string(console_tool);
  if (name == "limits") {
    // The rounded figure is for the reader, while data-max-bytes carries the exact limit.
    const std::string limit = mebibytes(max_file_bytes);
    return "<p class=\"limits\" data-limits data-max-bytes=\"" + std::to_string(max_file_bytes) +
           "\" data-max-program-bytes=\"" + std::to_string(max_program_bytes) + "\" data-limit=\"" +
           limit + "\" data-text=\"limits\">" +
           html_escape(page_text(language, "limits", {{{"limit", limit}}})) + "</p>";
  }
  if (name == "texts") {
    // Initialised by the first call that gets here; the language guarantees that this happens once
    // even when several threads render at the same time. Callers receive a copy.
    static const std::string table = build_text_table();
    return table;
  }
  if (name.starts_with("text:")) return html_escape(page_text(language, name.substr(5)));
  if (name.starts_with("asset:")) return asset_path(embedded(name.substr(6)));
  // A placeholder misspelt in the template stops the whole page from rendering instead of leaving
  // a gap in it.
  throw std::logic_error("unknown placeholder in the page: " + std::string(name));
}

}  // namespace

PreviewSize preview_size(std::uint32_t width, std::uint32_t height) {
  // The 1 keeps the divisions below defined for an image of 0 by 0.
  const std::uint32_t side = std::max({width, height, 1u});
  if (side < kSmallestPreview) {
    // Division rounded up: a side of 5 gives (16 + 5 - 1) / 5 = 4 and is shown at 20, and a side
    // of 10 gives 2 and is also shown at 20. Both dimensions use the same factor, so the
    // proportions stay exact.
    const std::uint32_t factor = (kSmallestPreview + side - 1) / side;
    return {width * factor, height * factor, factor, 100};
  }
  if (side <= kPreviewBox) return {width, height, 1, 100};
  // Scales to the nearest pixel by adding half the divisor. For 1000 by 3 the long side becomes
  // 128, and the short one gives 884 / 1000 = 0, which is raised to 1 so that the preview does not
  // vanish.
  auto shrunk = [side](std::uint32_t length) {
    return std::max<std::uint32_t>(1, (length * kPreviewBox + side / 2) / side);
  };
  // The percentage is rounded down, so a side of 129 gives 99 and still counts as reduced in
  // preview_class and image_card. Sides above 12800 would give 0 and are stated as 1.
  return {shrunk(width), shrunk(height), 1, std::max<std::uint32_t>(1, kPreviewBox * 100 / side)};
}

std::string mebibytes(std::size_t bytes) {
  // Tenths, rounded down, so the figure stated is never above the limit.
  const std::size_t tenths = bytes * 10 / (1024 * 1024);
  // 1,572,864 bytes are 15 tenths and give "1.5"; 2 MiB are 20 tenths, and the zero is dropped to
  // give "2".
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text;
}

std::vector<PageAsset> page_assets() {
  std::vector<PageAsset> assets;
  for (const auto& [name, content_type] : {std::pair{"page.css", "text/css; charset=utf-8"},
                                           std::pair{"page.js", "text/javascript; charset=utf-8"},
                                           std::pair{"page-icon.svg", "image/svg+xml"}}) {
    const EmbeddedFile& file = embedded(name);
    // `bytes` is a view of the embedded data and `content_type` points at a literal, so only the
    // path is allocated.
    assets.push_back({asset_path(file), content_type, file.bytes});
  }
  return assets;
}

std::string render_file_result(Language language, const FileResult& result) {
  const std::string file = html_escape(result.file_name);
  std::string markup = "<section class=\"file\" data-file=\"" + file + "\"";
  // Only a converted file has a job to name; a failed one is marked by its alert alone.
  if (!result.error_key) markup += " data-job=\"" + html_escape(result.job_id) + "\"";
  markup += "><details open><summary><h2>" + file + "</h2>";
  if (result.error_key) {
    markup +=
        "</summary>" + alert(language, *result.error_key, result.error_status, result.error_limit);
  } else {
    // The count sits inside the summary, so it stays visible when the section is folded. In the
    // ZIP link the name is percent-encoded first, as a query value, and then escaped as part of
    // the attribute; an ampersand in a file name would otherwise start a new parameter.
    markup += text_element("span", language, "count",
                           {{"images", std::to_string(result.images.size())}}, "count") +
              "</summary><p class=\"file-actions\"><a class=\"zip\" href=\"/zip?j=" +
              html_escape(result.job_id) +
              "&amp;name=" + html_escape(percent_encode(result.file_name)) + "\" download=\"" +
              file + ".zip\" data-text=\"download_file\">" +
              html_escape(page_text(language, "download_file")) + "</a></p><ul class=\"cards\">";
    for (const ImageSummary& image : result.images) markup += image_card(language, result, image);
    markup += "</ul>";
  }
  return markup + "</details></section>\n";
}

std::string render_results_bar(Language language, const std::vector<FileResult>& results) {
  std::size_t images = 0;
  std::size_t failures = 0;
  // Collected as a raw URL and escaped once, when it is written into the link.
  std::string archive = "/zip/all?";
  bool any_converted = false;
  for (const FileResult& result : results) {
    // Added before the error check, so images listed in a failed result would count as well.
    images += result.images.size();
    if (result.error_key) {
      ++failures;
      continue;
    }
    // Each converted file adds a j and a name, in that order, which keeps the pairs together:
    // "/zip/all?j=A&name=a.ico&j=B&name=b.ico". Failed files are skipped and leave no stray
    // ampersand.
    archive += std::string(any_converted ? "&" : "") + "j=" + result.job_id +
               "&name=" + percent_encode(result.file_name);
    any_converted = true;
  }
  // The summary paragraph has to be the first one in `markup` and must have an attribute, because
  // the insertion below searches for its opening tag followed by a space.
  std::string markup =
      "<div class=\"results-bar\">" + text_element("p", language, "summary",
                                                   {{"files", std::to_string(results.size())},
                                                    {"images", std::to_string(images)},
                                                    {"failures", std::to_string(failures)}},
                                                   "summary");
  // data-summary marks the line for tools and tests.
  markup.insert(markup.find("<p ") + 2, " data-summary");
  // Without a converted file the archive URL would have no parameters, so the link is left out.
  if (any_converted) {
    markup += "<a class=\"button\" data-download-all href=\"" + html_escape(archive) +
              "\" download=\"icons.zip\" data-text=\"download_everything\">" +
              html_escape(page_text(language, "download_everything")) + "</a>";
  }
  // Clearing is a plain GET of the start page, so it works without script. The hidden field
  // carries the language over, which would otherwise be chosen anew.
  return markup + "<form class=\"clear\" method=\"get\" action=\"/\"><input type=\"hidden\" " +
         "name=\"lang\" value=\"" + std::string(language_tag(language)) +
         "\"><button type=\"submit\" class=\"secondary\" data-clear data-text=\"clear\">" +
         html_escape(page_text(language, "clear")) + "</button></form></div>\n";
}

std::string render_alert(Language language, std::string_view key, std::string_view limit) {
  return alert(language, key, 0, limit) + "\n";
}

std::string render_page(Language language, std::string_view results, std::string_view console_tool,
                        std::size_t max_file_bytes, std::size_t max_program_bytes) {
  std::string_view rest = embedded("page.html").bytes;
  std::string page;
  // Only an estimate that saves reallocations; the string still grows when the texts need more.
  page.reserve(rest.size() * 2 + results.size() + console_tool.size());
  for (;;) {
    // When no opening braces are left, `open` is npos and the second search fails too. An opening
    // without its closing braces also ends the loop, and the remainder is copied unchanged.
    std::size_t open = rest.find("{{");
    std::size_t close = rest.find("}}", open);
    if (open == std::string_view::npos || close == std::string_view::npos) break;
    page += rest.substr(0, open);
    // The value goes straight to the output and is not scanned again, so a file name that contains
    // "{{results}}" stays ordinary text.
    page += placeholder(language, rest.substr(open + 2, close - open - 2), results, console_tool,
                        max_file_bytes, max_program_bytes);
    rest.remove_prefix(close + 2);
  }
  page += rest;
  return page;
}

}  // namespace quillow::service::web
