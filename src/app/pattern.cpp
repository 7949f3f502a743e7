#include "app/pattern.h"

#include <string_view>

#include "platform/directory.h"

namespace quillow {
namespace {

// Subdirectories, "." and ".." carry the directory bit; the virtual bit marks
// entries that are no plain files either.
inline constexpr std::uint32_t kSkippedAttributes = kAttributeDirectory | kAttributeVirtual;

bool is_trailing_junk(char byte) { return byte == ' ' || byte == '"' || byte == '\n'; }

}  // namespace

std::string trim_input(const char* text) {
  std::string_view rest(text);
  // Quotes are only taken as quoting when the text opens with one: a path
  // pasted with quotes, possibly doubled by the shell.
  if (!rest.empty() && rest.front() == '"') {
    while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
  }
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && is_trailing_junk(rest.back())) rest.remove_suffix(1);
  return std::string(rest);
}

void expand_pattern(const std::string& pattern, FileList& files) {
  const std::size_t last_separator = pattern.find_last_of("\\/");
  const std::string prefix =
      last_separator == std::string::npos ? std::string() : pattern.substr(0, last_separator + 1);

  DirectorySearch search(pattern);
  if (!search.is_open()) return;
  DirectoryEntry entry;
  while (search.next(entry)) {
    if ((entry.attributes & kSkippedAttributes) != 0) continue;
    files.push_back(prefix + entry.name);
  }
}

}  // namespace quillow
