// The Windows side of the enumeration: FindFirstFileA's matching and order
// are the file system's, so these check what the wrapper itself must get
// right (the first entry, every name, the attribute bits) with expectations
// that hold on any Windows volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/directory.h"
#include "support/temp_dir.h"

namespace quillow {
namespace {

constexpr std::uint32_t kAttributeReadOnly = 0x1;

std::vector<DirectoryEntry> entries_for(const std::string& pattern) {
  std::vector<DirectoryEntry> entries;
  DirectorySearch search(pattern);
  DirectoryEntry entry;
  while (search.next(entry)) entries.push_back(entry);
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

std::vector<std::string> file_names_for(const std::string& pattern) {
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : entries_for(pattern)) {
    if ((entry.attributes & kAttributeDirectory) == 0) names.push_back(entry.name);
  }
  return names;
}

TEST(DirectorySearchWindows, MatchesWildcardsIgnoringLetterCase) {
  testing::TempDir dir;
  for (const char* name : {"b.ico", "a.ico", "Ab.ICO", "a.png"})
    dir.write_file(std::string("icons\\") + name, "x");
  std::filesystem::create_directory(dir.path() / "icons" / "sub.ico");
  const std::string prefix = (dir.path() / "icons").string() + "\\";

  struct Row {
    const char* pattern;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"*.ico", {"Ab.ICO", "a.ico", "b.ico"}},
      {"*.ICO", {"Ab.ICO", "a.ico", "b.ico"}},
      {"?.ico", {"a.ico", "b.ico"}},
      {"A*", {"Ab.ICO", "a.ico", "a.png"}},
      {"A.ICO", {"a.ico"}},  // no wildcard: one entry, the one FindFirstFileA gives
      {"sub.ico", {}},
      {"missing.ico", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    EXPECT_EQ(file_names_for(prefix + row.pattern), row.expected);
  }
}

// The caller skips by attribute, so the bits must arrive as Windows gives
// them: directories and the "." and ".." entries marked, files not, and other
// bits (read-only here) passed on.
TEST(DirectorySearchWindows, ReportsEachEntrysAttributeBits) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "folder");
  const auto locked = dir.write_file("locked.ico", "x");
  std::filesystem::permissions(locked, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  dir.write_file("plain.ico", "x");

  const std::vector<DirectoryEntry> entries = entries_for(dir.path().string() + "\\*");
  std::vector<std::string> directories;
  for (const DirectoryEntry& entry : entries) {
    SCOPED_TRACE(entry.name);
    if ((entry.attributes & kAttributeDirectory) != 0) directories.push_back(entry.name);
    if (entry.name == "locked.ico" || entry.name == "plain.ico") {
      EXPECT_EQ((entry.attributes & kAttributeReadOnly) != 0, entry.name == "locked.ico");
    }
  }
  EXPECT_EQ(directories, (std::vector<std::string>{".", "..", "folder"}));
  EXPECT_EQ(entries.size(), 5u);
  std::filesystem::permissions(locked, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
}

TEST(DirectorySearchWindows, CannotBeginWithoutAMatch) {
  testing::TempDir dir;
  for (const std::string& pattern : {dir.path().string() + "\\no\\such\\dir\\*.ico",
                                     dir.path().string() + "\\*.ico", std::string()}) {
    SCOPED_TRACE(pattern);
    DirectorySearch search(pattern);
    EXPECT_FALSE(search.is_open());
    DirectoryEntry entry;
    EXPECT_FALSE(search.next(entry));
  }
}

}  // namespace
}  // namespace quillow
