// Wildcard enumeration of one directory, as Windows' FindFirstFileA and
// FindNextFileA give it: '*' (any run) and '?' (any one byte) in the last
// path component of the pattern.
//
// Windows matches as the file system does (letter case ignored, 8.3 short
// names too) and yields names in its own order, "." and ".." included (both
// carry the directory bit). POSIX has no such call: the POSIX side matches
// case-sensitively, byte by byte, leaves "." and ".." out, and yields the
// names in byte order so that a batch is the same on every run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quillow {

inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeVirtual = 0x10000;

struct DirectoryEntry {
  std::string name;          // the entry's own name, no directory part
  std::uint32_t attributes;  // Windows attribute bits; POSIX sets kAttributeDirectory only
};

// A running enumeration; move-only, closes (FindClose) on destruction.
class DirectorySearch {
 public:
  // Begins the enumeration; is_open() is false when it cannot begin
  // (nothing matches, no such directory, empty or invalid pattern).
  explicit DirectorySearch(const std::string& pattern);
  DirectorySearch(DirectorySearch&&) noexcept;
  DirectorySearch& operator=(DirectorySearch&&) noexcept;
  ~DirectorySearch();

  bool is_open() const;
  // Fills the next entry; false when there is none.
  [[nodiscard]] bool next(DirectoryEntry& entry);

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace quillow
