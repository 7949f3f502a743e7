// POSIX enumeration behind directory.h: reads the directory once, keeps the
// names that match the last component, sorted by byte value.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/directory.h"

namespace quillow {

struct DirectorySearch::State {
  std::vector<DirectoryEntry> entries;
  std::size_t next_index = 0;
};

namespace {

// '*' matches any run, '?' any one byte; every other byte only itself.
// Iterative with one backtrack point, so it is linear-ish and cannot recurse.
bool matches_wildcards(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_directory(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a directory counts as one.
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

DirectorySearch::DirectorySearch(const std::string& pattern) {
  const std::size_t separator = pattern.find_last_of("/\\");
  const std::string directory =
      separator == std::string::npos ? std::string() : pattern.substr(0, separator + 1);
  const std::string_view name_pattern = std::string_view(pattern).substr(directory.size());
  if (name_pattern.empty()) return;

  DIR* handle = ::opendir(directory.empty() ? "." : directory.c_str());
  if (handle == nullptr) return;
  auto found = std::make_unique<State>();
  while (const dirent* entry = ::readdir(handle)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!matches_wildcards(name_pattern, name)) continue;
    const bool directory_entry = is_directory(directory + name);
    found->entries.push_back({name, directory_entry ? kAttributeDirectory : 0u});
  }
  ::closedir(handle);
  if (found->entries.empty()) return;
  std::sort(found->entries.begin(), found->entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  state = std::move(found);
}

DirectorySearch::DirectorySearch(DirectorySearch&&) noexcept = default;
DirectorySearch& DirectorySearch::operator=(DirectorySearch&&) noexcept = default;
DirectorySearch::~DirectorySearch() = default;

bool DirectorySearch::is_open() const { return state != nullptr; }

bool DirectorySearch::next(DirectoryEntry& entry) {
  if (!state || state->next_index >= state->entries.size()) return false;
  entry = state->entries[state->next_index++];
  return true;
}

}  // namespace quillow
