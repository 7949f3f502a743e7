/*
 * Runs DirectorySearch over temporary directories on hosts other than Windows, checking which
 * names a pattern finds, their order and their attribute bits. Each search is drained by calling
 * next until it returns false, with one entry reused throughout.
 */
#include "platform/directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/host.h"
#include "support/temp_dir.h"

namespace quillow {
namespace {

std::vector<std::string> names_for(const std::string& pattern) {
  std::vector<std::string> names;
  DirectorySearch search(pattern);
  DirectoryEntry entry;
  while (search.next(entry)) {
    // Directories are dropped here, so the "sub.ico" row expects nothing although that entry
    // exists.
    if ((entry.attributes & kAttributeDirectory) == 0) names.push_back(entry.name);
  }
  return names;
}

TEST(DirectorySearch, MatchesWildcardsInLastComponentInByteOrder) {
  if (kHostIsWindows)
    GTEST_SKIP() << "Windows matches as its file system does: see directory_win32_test";
  testing::TempDir dir;
  // "a.ico" and "A.ICO" must be two files, which needs a file system that tells letter case apart.
  for (const char* name : {"b.ico", "a.ico", "a.icon", ".hidden.ico", "A.ICO", "ab.ico"}) {
    dir.write_file(std::string("icons/") + name, "x");
  }
  std::filesystem::create_directory(dir.path() / "icons" / "sub.ico");
  const std::string prefix = (dir.path() / "icons").string() + "/";

  struct Row {
    const char* pattern;
    std::vector<std::string> expected;
  };
  // In byte order '.' (0x2E) comes before letters, so "a.ico" precedes "ab.ico". In "**?ic*o" the
  // '?' takes the dot of "a.ico", while "a.icon" fails because it doesn't end in 'o'.
  const Row rows[] = {
      {"*.ico", {".hidden.ico", "a.ico", "ab.ico", "b.ico"}},
      {"?.ico", {"a.ico", "b.ico"}},
      {"a*", {"a.ico", "a.icon", "ab.ico"}},
      {"a.ico", {"a.ico"}},
      {"*.ICO", {"A.ICO"}},
      {"sub.ico", {}},
      {"missing.ico", {}},
      {"", {}},
      {"**?ic*o", {".hidden.ico", "a.ico", "ab.ico", "b.ico"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    EXPECT_EQ(names_for(prefix + row.pattern), row.expected);
  }
}

TEST(DirectorySearch, ReportsDirectoriesAndLinksToThemAsDirectories) {
  if (kHostIsWindows)
    GTEST_SKIP()
        << "Windows lists . and .. and needs a privilege for links: see directory_win32_test";
  testing::TempDir dir;
  std::filesystem::create_directory(dir.path() / "folder");
  std::filesystem::create_directory_symlink(dir.path() / "folder", dir.path() / "link");
  DirectorySearch search(dir.path().string() + "/*");
  DirectoryEntry entry;
  int directories = 0;
  while (search.next(entry)) {
    EXPECT_NE(entry.name, ".");
    EXPECT_NE(entry.name, "..");
    // The comparison adds 1 for a directory, so "folder" and "link" together give 2.
    directories += (entry.attributes & kAttributeDirectory) != 0;
  }
  EXPECT_EQ(directories, 2);
}

TEST(DirectorySearch, CannotBeginInMissingDirectory) {
  EXPECT_FALSE(DirectorySearch("/no/such/dir/*.ico").is_open());
}

}  // namespace
}  // namespace quillow
