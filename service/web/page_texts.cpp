/*
 * Holds the page's wording in English and Chinese and decides which of the two a visitor gets.
 * choose_language takes an explicit choice first, then the browser's list, then English. page_text
 * finds an entry by key and fills its placeholders, while page_texts exposes the raw patterns.
 * Nothing here escapes HTML, so a caller that puts a text into markup has to do that itself.
 */
#include "service/web/page_texts.h"

#include <stdexcept>
#include <utility>

namespace quillow::service::web {
namespace {

// Each entry is a key, the English pattern and the Chinese one. Both patterns of an entry use the
// same placeholders, and a new one must keep to that, because callers pass one set of values
// whatever the language. Placeholder names must match the callers' value names exactly, including
// case. Keys must stay unique, as page_text stops at the first match.
constexpr PageText kTexts[] = {
    {"title", "Icon to PNG", "图标转 PNG"},
    {"language", "Language", "语言"},
    {"intro",
     "Turn Windows icons (.ico) and cursors (.cur, .ani), and the icons inside programs and "
     "libraries (.exe, .dll), into PNG images: every image in each file, decoded exactly.",
     "把 Windows 图标（.ico）、光标（.cur、.ani）以及程序和库（.exe、.dll）中的图标转换为 PNG "
     "图片：每个文件中的每一张图片都精确解码。"},
    {"choose", "Drop icons, cursors or programs here, or choose them:",
     "把图标、光标或程序文件拖到这里，或者选择文件："},
    {"convert", "Convert", "转换"},
    {"converting", "Converting…", "正在转换…"},
    {"dimensions", "{width} × {height}", "{width} × {height}"},
    {"depth", "{bitDepth}-bit", "{bitDepth} 位"},
    {"shown_larger", "shown {factor}× larger", "放大 {factor} 倍显示"},
    {"shown_smaller", "shown at {percent} %", "按 {percent}% 显示"},
    {"count", "{images} images", "{images} 张图片"},
    {"summary", "Files: {files} · Images: {images} · Failed: {failures}",
     "文件：{files} · 图片：{images} · 失败：{failures}"},
    {"clear", "Clear", "清除"},
    {"cancel", "Cancel", "取消"},
    {"cancelled", "Cancelled.", "已取消。"},
    {"uploading", "Uploading…", "正在上传…"},
    {"limits", "Up to {limit} MiB per file. Reads Windows icons (.ico) and cursors (.cur).",
     "每个文件最大 {limit} MiB。可读取 Windows 图标（.ico）和光标（.cur）。"},
    {"drop_now", "Drop the files to convert them", "松开即可转换这些文件"},
    {"make_title", "Make an icon", "制作图标"},
    {"make_intro",
     "Turn PNG, JPEG or WebP pictures into one .ico: each size is scaled from the closest "
     "picture at or above it.",
     "把 PNG、JPEG 或 WebP 图片做成一个 .ico：每个尺寸都由不小于它的最接近的图片缩放而成。"},
    {"make_choose", "Choose or drop pictures:", "选择或拖入图片："},
    {"make_sizes", "Sizes (pixels)", "尺寸（像素）"},
    {"make_button", "Make icon", "制作图标"},
    {"making", "Making the icon…", "正在制作图标…"},
    {"make_no_pictures", "Choose at least one picture.", "请至少选择一张图片。"},
    {"make_no_sizes", "Tick at least one size.", "请至少勾选一个尺寸。"},
    {"make_refused", "The icon could not be made: {reason}", "无法制作图标：{reason}"},
    {"download_ico", "Download {name}", "下载 {name}"},
    {"alt", "{name}: {width} × {height} image, {bitDepth}-bit",
     "{name}：{width} × {height} 图片，{bitDepth} 位"},
    {"download", "Download PNG", "下载 PNG"},
    {"download_file", "This file's images (ZIP)", "此文件的图片（ZIP）"},
    {"download_everything", "Download all (ZIP)", "全部下载（ZIP）"},
    {"no_files", "Choose at least one file.", "请至少选择一个文件。"},
    {"error_form_too_large",
     "These files are over {limit} MiB together. Choose fewer at a time, or turn on JavaScript "
     "to send them one by one.",
     "这些文件加起来超过了 {limit} MiB。请每次少选一些，或启用 JavaScript 逐个发送。"},
    {"error_form", "The form could not be read. Choose the files again.",
     "无法读取表单。请重新选择文件。"},
    {"error_not_icon", "Not an icon: no images found in this file.",
     "不是图标：这个文件中没有找到图片。"},
    {"error_too_large", "This file is over the limit of {limit} MiB per file.",
     "文件超过了每个文件 {limit} MiB 的上限。"},
    {"error_busy", "The service is busy. Try again in a moment.", "服务繁忙，请稍后再试。"},
    {"error_cut_off",
     "Not converted: the files sent with it used up this request's share of the service. Send "
     "this file again.",
     "未转换：同一次提交的其他文件已用完本次请求的处理份额。请重新发送此文件。"},
    {"error_network", "Network failure: the service could not be reached.",
     "网络故障：无法连接到服务。"},
    {"error_status", "The service refused this file (HTTP {status}).",
     "服务拒绝了这个文件（HTTP {status}）。"},
    {"error_reply", "The service's reply could not be read.", "无法读取服务的回复。"},
    {"error_image_cut_off",
     "Not converted: this file's images used up one upload's share of the service.",
     "未转换：这个文件的图片已用完一次上传的处理份额。"},
    {"error_image", "This image could not be loaded (HTTP {status}).",
     "无法加载这张图片（HTTP {status}）。"},
    {"tool_title", "Console tool", "命令行工具"},
    {"tool_intro",
     "Convert whole folders of icons from a terminal with quillow, set up for this "
     "service.",
     "用 quillow 在命令行中批量转换整个文件夹的图标，已为本服务设置好。"},
    {"tool_windows", "Windows", "Windows"},
    {"tool_windows_link", "Download quillow for Windows (ZIP)", "下载 Windows 版 quillow（ZIP）"},
    {"tool_windows_how",
     "Unpack it and double-click quillow\\quillow.exe, or run quillow.exe *.ico in a command "
     "prompt. Its quillow.ini names this service; README.txt inside says more.",
     "解压后双击 quillow\\quillow.exe，或在命令提示符中运行 quillow.exe *.ico。其中的 "
     "quillow.ini 已指向本服务；README.txt 中有详细说明。"},
    {"tool_linux", "Linux", "Linux"},
    {"tool_linux_env",
     "With the quillow package installed, this line converts through this "
     "service:",
     "安装 quillow 软件包后，用这一行通过本服务转换："},
    {"tool_linux_file", "Or point every user of the machine here in /etc/quillow/quillow.ini:",
     "或者在 /etc/quillow/quillow.ini 中让本机所有用户都使用本服务："},
    {"tool_packages",
     "The Debian package quillow_{version}_amd64.deb comes from the team that runs this service, "
     "who build it from the Quillow sources with scripts/build-packages.sh.",
     "Debian 软件包 quillow_{version}_amd64.deb 由运行本服务的团队提供，他们用 Quillow 源代码中的 "
     "scripts/build-packages.sh 构建。"},
    {"privacy",
     "Converted images stay on this server for a short time only, reachable only through their "
     "unguessable links. No cookies, no tracking.",
     "转换后的图片只在本服务器上保留很短的时间，只能通过无法猜测的链接访问。没有 "
     "Cookie，没有跟踪。"},
};

// ASCII only and independent of the process's locale, unlike std::tolower.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Strips spaces and tabs, the optional whitespace HTTP allows around list items.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "q=0" (with any zeros after the point) refuses a language.
bool refused(std::string_view parameters) {
  std::string_view rest = trim(parameters);
  // The size check also keeps a bare "q=" from counting as a refusal, since the search below would
  // find nothing in an empty rest.
  if (rest.size() < 3 || lower(rest[0]) != 'q' || rest[1] != '=') return false;
  rest.remove_prefix(2);
  // "q=0.000" leaves only zeros and a point, so it refuses; "q=0.5" is stopped by the 5 and does
  // not.
  return rest.find_first_not_of("0.") == std::string_view::npos;
}

}  // namespace

// The table is static, so the span stays valid for as long as the program runs.
std::span<const PageText> page_texts() { return kTexts; }

std::string_view language_tag(Language language) {
  return language == Language::Chinese ? "zh" : "en";
}

std::optional<Language> language_of(std::string_view tag) {
  // Keeps what stands before the first hyphen: "zh-Hant-TW" gives "zh". Without a hyphen, find
  // returns npos and the whole tag is kept.
  std::string_view primary = tag.substr(0, tag.find('-'));
  // Makes the two index reads below valid, and turns away an empty tag as well as longer ones such
  // as "eng".
  if (primary.size() != 2) return std::nullopt;
  std::string lowered{lower(primary[0]), lower(primary[1])};
  if (lowered == "zh") return Language::Chinese;
  if (lowered == "en") return Language::English;
  return std::nullopt;
}

Language choose_language(std::optional<std::string_view> asked,
                         std::optional<std::string_view> accept_language) {
  // An explicit choice the page does not have is no error; the browser's list decides instead.
  if (asked) {
    if (std::optional<Language> language = language_of(*asked)) return *language;
  }
  // Browsers list languages by preference; their weights follow the same order.
  std::string_view rest = accept_language.value_or("");
  // The first usable item wins. In "fr, zh-CN;q=0.9, en;q=0.8" the first is unknown and the second
  // gives Chinese, so the third is never looked at.
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    // The last item has no comma, and npos + 1 wraps to 0; removing 0 characters would repeat that
    // item for ever, so the whole rest is removed instead.
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    std::size_t semicolon = item.find(';');
    std::string_view tag = trim(item.substr(0, semicolon));
    // A refused language is passed over even when it comes first: "zh;q=0, en" gives English. The
    // npos test must come first, or an item without parameters would be checked as if its tag were
    // one.
    if (semicolon != std::string_view::npos && refused(item.substr(semicolon + 1))) continue;
    if (std::optional<Language> language = language_of(tag)) return *language;
  }
  // Reached for a missing header, and also for one that names neither language, such as "*".
  return Language::English;
}

std::string page_text(Language language, std::string_view key,
                      std::span<const std::pair<std::string_view, std::string>> values) {
  // A linear search, which throws at the end for an unknown key; text keys carried in data, such
  // as FileResult::error_key, must therefore exist in the table.
  for (const PageText& entry : kTexts) {
    if (key != entry.key) continue;
    std::string_view pattern = language == Language::Chinese ? entry.chinese : entry.english;
    std::string filled;
    while (!pattern.empty()) {
      std::size_t open = pattern.find('{');
      std::size_t close = pattern.find('}', open);
      // A brace that is never closed is not a placeholder: the loop ends and the text from there
      // on is kept as written.
      if (open == std::string_view::npos || close == std::string_view::npos) break;
      filled += pattern.substr(0, open);
      std::string_view name = pattern.substr(open + 1, close - open - 1);
      // A name without a value adds nothing, so the placeholder disappears from the sentence. A
      // name given twice would add both values.
      for (const auto& [value_name, value] : values) {
        if (value_name == name) filled += value;
      }
      // Only the pattern is scanned, not the values put in, so a file called "{width}.ico" keeps
      // its name in the "alt" text.
      pattern.remove_prefix(close + 1);
    }
    // What follows the last placeholder, or the whole pattern when it has none.
    filled += pattern;
    return filled;
  }
  throw std::out_of_range("no page text " + std::string(key));
}

}  // namespace quillow::service::web
