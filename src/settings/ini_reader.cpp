/*
 * Splits settings text into items in one forward pass: read_ini takes a line at a time off the
 * front of its view, meaningful_part strips it, and read_line turns what is left into an item or
 * an error. The section name is the state carried from line to line, held by read_ini and changed
 * by read_line at each good header.
 */
#include "settings/ini_reader.h"

namespace quillow {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The line without its comment, line end and surrounding blanks. A value
// never needs '#' or ';' (they cannot stand in a host name or in a URL
// without a path), so a comment may start anywhere.
std::string_view meaningful_part(std::string_view line) {
  // The CR has to go here: trimmed takes off only spaces and tabs, so a CR left on would end up in
  // the value or hide a header's closing ']'.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t comment = line.find_first_of("#;");
  if (comment != std::string_view::npos) line = line.substr(0, comment);
  return trimmed(line);
}

bool read_line(std::string_view content, int line_number, std::string& section,
               std::vector<IniItem>& items, IniError& error) {
  if (content.empty()) return true;
  if (content.front() == '[') {
    // A lone "[" fails the first test, as its last byte is no ']', so size() - 2 is never taken of
    // a single byte.
    if (content.back() != ']' || trimmed(content.substr(1, content.size() - 2)).empty()) {
      error = {line_number, "节的名称应写成 [名称]"};
      return false;
    }
    section = trimmed(content.substr(1, content.size() - 2));
    items.push_back({line_number, true, section, "", ""});
    return true;
  }
  const std::size_t equals = content.find('=');
  if (equals == std::string_view::npos || trimmed(content.substr(0, equals)).empty()) {
    error = {line_number, "应为 [节]、键 = 值 或注释"};
    return false;
  }
  // Only the first '=' splits, so "a = b=c" gives the value "b=c". An empty value passes and is
  // left for the caller to judge.
  items.push_back({line_number, false, section, std::string(trimmed(content.substr(0, equals))),
                   std::string(trimmed(content.substr(equals + 1)))});
  return true;
}

}  // namespace

bool read_ini(std::string_view text, std::vector<IniItem>& items, IniError& error) {
  if (text.size() > kMaxIniBytes) {
    error = {0, "文件过大"};
    return false;
  }
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::string section;
  int line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Without a further line feed end is npos: line is then all that remains and the view is
    // emptied, so a last line with no line end is still read.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.find('\0') != std::string_view::npos) {
      error = {line_number, "含有零字节"};
      return false;
    }
    if (!read_line(meaningful_part(line), line_number, section, items, error)) return false;
  }
  return true;
}

}  // namespace quillow
