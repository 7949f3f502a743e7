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
constexpr unsigned kPreviewSide = 96;      // small images are zoomed up to about this
constexpr unsigned kMaxZoom = 4;

const EmbeddedFile& embedded(std::string_view name) {
  for (const EmbeddedFile& file : embedded_files()) {
    if (file.name == name) return file;
  }
  throw std::logic_error("not embedded: " + std::string(name));
}

// "page.css" -> "/assets/page-<digest>.css".
std::string asset_path(const EmbeddedFile& file) {
  std::size_t dot = file.name.rfind('.');
  return "/assets/" + std::string(file.name.substr(0, dot)) + "-" +
         std::string(file.digest.substr(0, kDigestInPath)) + std::string(file.name.substr(dot));
}

unsigned zoom_for(unsigned side) {
  return std::clamp(kPreviewSide / std::max(side, 1u), 1u, kMaxZoom);
}

using Values = std::vector<std::pair<std::string_view, std::string>>;

// data-* attributes for `values`, named as the script's dataset reads them
// (bitDepth -> data-bit-depth).
std::string data_attributes(const Values& values) {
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

std::string image_card(Language language, const FileResult& result, const ImageSummary& image) {
  const std::string source =
      html_escape("/png.php?i=" + std::to_string(image.index) + "&j=" + result.job_id);
  const std::string download_name = html_escape(png_file_name(result.file_name, image));
  const unsigned zoom = zoom_for(std::max(image.width, image.height));
  const Values values = {{"name", result.file_name},
                         {"width", std::to_string(image.width)},
                         {"height", std::to_string(image.height)},
                         {"bitDepth", std::to_string(image.bit_depth)}};
  const std::string data = data_attributes(values);
  return "<li class=\"card\"><img src=\"" + source + "\" width=\"" +
         std::to_string(image.width * zoom) + "\" height=\"" + std::to_string(image.height * zoom) +
         "\"" + (zoom > 1 ? " class=\"zoomed\"" : "") + " alt=\"" +
         html_escape(page_text(language, "alt", values)) + "\" data-alt=\"alt\"" + data +
         "><p class=\"size\" data-text=\"size\"" + data + ">" +
         html_escape(page_text(language, "size", values)) + "</p><a href=\"" + source +
         "\" download=\"" + download_name + "\"><span data-text=\"download\">" +
         html_escape(page_text(language, "download")) + "</span> <span class=\"download-name\">" +
         download_name + "</span></a></li>";
}

std::string alert(Language language, std::string_view key, unsigned status) {
  Values values;
  if (status != 0) values.emplace_back("status", std::to_string(status));
  return "<p class=\"error\" role=\"alert\" data-text=\"" + html_escape(key) + "\"" +
         data_attributes(values) + ">" + html_escape(page_text(language, key, values)) + "</p>";
}

// The texts of every language, for the script to switch without a reload.
// They never change, so the page builds this once.
std::string build_text_table() {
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
                        std::string_view console_tool) {
  if (name == "lang") return std::string(language_tag(language));
  // Marks the page's language among the switch's links without script too.
  if (name.starts_with("current:"))
    return name.substr(8) == language_tag(language) ? "true" : "false";
  if (name == "results") return std::string(results);
  if (name == "console_tool") return std::string(console_tool);
  if (name == "texts") {
    static const std::string table = build_text_table();
    return table;
  }
  if (name.starts_with("text:")) return html_escape(page_text(language, name.substr(5)));
  if (name.starts_with("asset:")) return asset_path(embedded(name.substr(6)));
  throw std::logic_error("unknown placeholder in the page: " + std::string(name));
}

}  // namespace

std::vector<PageAsset> page_assets() {
  std::vector<PageAsset> assets;
  for (const auto& [name, content_type] : {std::pair{"page.css", "text/css; charset=utf-8"},
                                           std::pair{"page.js", "text/javascript; charset=utf-8"},
                                           std::pair{"page-icon.svg", "image/svg+xml"}}) {
    const EmbeddedFile& file = embedded(name);
    assets.push_back({asset_path(file), content_type, file.bytes});
  }
  return assets;
}

std::string render_file_result(Language language, const FileResult& result) {
  const std::string file = html_escape(result.file_name);
  std::string markup = "<article class=\"file\"><h2>" + file + "</h2>";
  if (result.error_key) {
    markup += alert(language, *result.error_key, result.error_status);
  } else {
    markup += "<p><a class=\"zip\" href=\"/zip?j=" + html_escape(result.job_id) +
              "&amp;name=" + html_escape(percent_encode(result.file_name)) + "\" download=\"" +
              file + ".zip\" data-text=\"download_all\">" +
              html_escape(page_text(language, "download_all")) + "</a></p><ul class=\"cards\">";
    for (const ImageSummary& image : result.images) markup += image_card(language, result, image);
    markup += "</ul>";
  }
  return markup + "</article>\n";
}

std::string render_alert(Language language, std::string_view key) {
  return alert(language, key, 0) + "\n";
}

std::string render_page(Language language, std::string_view results,
                        std::string_view console_tool) {
  std::string_view rest = embedded("page.html").bytes;
  std::string page;
  page.reserve(rest.size() * 2 + results.size() + console_tool.size());
  for (;;) {
    std::size_t open = rest.find("{{");
    std::size_t close = rest.find("}}", open);
    if (open == std::string_view::npos || close == std::string_view::npos) break;
    page += rest.substr(0, open);
    page += placeholder(language, rest.substr(open + 2, close - open - 2), results, console_tool);
    rest.remove_prefix(close + 2);
  }
  page += rest;
  return page;
}

}  // namespace quillow::service::web
