// A small INI reader for the client's settings files: "[section]" lines,
// "key = value" lines, blank lines, and comments that "#" or ";" start
// anywhere on a line. Anything else is an error with its line number. It only
// splits the text; what the sections and keys mean is the caller's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillow {

// Far beyond any real settings file; a larger text is refused, not read.
inline constexpr std::size_t kMaxIniBytes = 64 * 1024;

// One meaningful line: a section header (key and value empty) or an entry
// of the section opened last ("" before any header).
struct IniItem {
  int line = 0;  // 1-based
  bool is_section = false;
  std::string section;
  std::string key;
  std::string value;
};

struct IniError {
  int line = 0;        // 0: the text as a whole
  std::string reason;  // UTF-8, for the user
};

// Names, keys and values are trimmed of spaces and tabs; a UTF-8 byte order
// mark and CR LF line ends are accepted. False with `error` at the first bad
// line; `items` then holds the lines before it.
bool read_ini(std::string_view text, std::vector<IniItem>& items, IniError& error);

}  // namespace quillow
