/*
 * Cleans an uploaded file's name and derives PNG names from it. The cleaning walks the name one
 * UTF-8 sequence at a time, so that the size limit cannot cut a character in half. The PNG names
 * are built from whatever base name the caller passes, without cleaning it again.
 */
#include "service/web/file_names.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace quillow::service::web {
namespace {

constexpr std::size_t kMaxFileNameBytes = 200;
constexpr std::string_view kPngSuffix = ".png";

// The length of the well-formed UTF-8 sequence at the start of `text`
// (no overlong forms, surrogates or values past U+10FFFF), or 0.
std::size_t utf8_sequence_length(std::string_view text) {
  // Needs a non-empty `text`, because the lead byte is read before any size check.
  auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
  std::uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  // Leads 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only start overlong forms,
  // so they all give 0.
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  std::uint8_t second = byte(1);
  if (lead == 0xE0 && second < 0xA0) return 0;
  if (lead == 0xED && second >= 0xA0) return 0;
  if (lead == 0xF0 && second < 0x90) return 0;
  if (lead == 0xF4 && second >= 0x90) return 0;
  return length;
}

}  // namespace

std::string safe_file_name(std::string_view sent) {
  std::size_t last_separator = sent.find_last_of("/\\");
  if (last_separator != std::string_view::npos) sent.remove_prefix(last_separator + 1);
  std::string name;
  while (!sent.empty()) {
    std::size_t length = utf8_sequence_length(sent);
    bool control = length == 1 && (static_cast<std::uint8_t>(sent[0]) < 0x20 || sent[0] == 0x7F);
    // A bad sequence gives up one byte only, so the bytes after it are tried again: E4 B8 followed
    // by x becomes two underscores and x.
    std::size_t taken = length == 0 ? 1 : length;
    std::size_t adds = control || length == 0 ? 1 : length;
    // With 199 bytes kept, a three-byte character would make 202, so the name ends before it.
    if (name.size() + adds > kMaxFileNameBytes) break;
    if (control || length == 0) {
      name.push_back('_');
    } else {
      name.append(sent.substr(0, length));
    }
    sent.remove_prefix(taken);
  }
  // Checked last, because removing the path can leave these names: "a/.." ends up as "..".
  if (name.empty() || name == "." || name == "..") return "icon";
  return name;
}

std::string png_file_name(std::string_view file, const ImageSummary& image) {
  return std::string(file) + "_" + std::to_string(image.width) + "x" +
         std::to_string(image.height) + "_" + std::to_string(image.bit_depth) + "bit.png";
}

std::vector<std::string> distinct_png_file_names(std::string_view file,
                                                 const std::vector<ImageSummary>& images) {
  std::vector<std::string> names;
  for (const ImageSummary& image : images) {
    std::string name = png_file_name(file, image);
    std::string stem = name.substr(0, name.size() - kPngSuffix.size());
    // Tries suffixes until one is free, also against names that were suffixed earlier. Three equal
    // images give the plain name, then "-2", then "-3".
    for (unsigned copy = 2; std::find(names.begin(), names.end(), name) != names.end(); ++copy)
      name = stem + "-" + std::to_string(copy) + std::string(kPngSuffix);
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace quillow::service::web
