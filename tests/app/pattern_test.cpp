/*
 * Pins how trim_input cleans a typed line and how expand_pattern turns a pattern into file names.
 * The trimming cases need only a table, while the expansion tests create real files in a temporary
 * directory. Relative patterns are tried from inside that directory, with WorkingDirectory moving
 * the process there and back.
 */
#include "app/pattern.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace quillow {
namespace {

struct TrimCase {
  const char* name;
  const char* input;
  std::string expected;
};

// At the front quotes come off before spaces, so a quote behind leading spaces stays; at the end
// quotes, spaces and line feeds all go. Tabs and carriage returns are kept at either end.
const TrimCase kTrimCases[] = {
    {"empty", "", ""},
    {"quoted_prompt_line", "\"C:\\My Icons\\*.ico\"\n", "C:\\My Icons\\*.ico"},
    {"doubled_quotes_then_spaces", "\"\"  a.ico \"\"\n\n", "a.ico"},
    {"quote_after_spaces_is_kept", "  \"a.ico\"", "\"a.ico"},
    {"only_quotes_spaces_line_feeds", "\" \n\" \n", ""},
    {"only_spaces", "   ", ""},
    {"leading_tab_kept", "\ta.ico", "\ta.ico"},
    {"trailing_carriage_return_kept", "a.ico\r\n", "a.ico\r"},
    {"trailing_tab_kept", "a.ico\t", "a.ico\t"},
    {"inner_quotes_and_spaces_kept", "my \"odd\" icon.ico", "my \"odd\" icon.ico"},
};

TEST(TrimInput, CleansQuotesSpacesAndLineEnds) {
  for (const TrimCase& row : kTrimCases) {
    // Adds the row's name to a failure, which would otherwise point only at the line all rows
    // share.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(trim_input(row.input), row.expected);
  }
}

// Changes the working directory for one test and restores it.
class WorkingDirectory {
 public:
  // The initializer list runs before the body, so saved holds the directory the process was in
  // before the move.
  explicit WorkingDirectory(const std::filesystem::path& path)
      : saved(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingDirectory() { std::filesystem::current_path(saved); }

 private:
  std::filesystem::path saved;
};

TEST(ExpandPattern, PrefixesEachNameWithThePatternsDirectoryPart) {
  testing::TempDir dir;
  // In the last name the backslash is an ordinary byte of the directory's name on POSIX and a
  // separator on Windows.
  for (const char* file :
       {"a.ico", "b.ico", "icons/c.ico", "icons/d.ico", "icons/e.txt", "x\\y/f.ico"}) {
    dir.write_file(file, "icon");
  }
  std::filesystem::create_directory(dir.path() / "icons" / "sub.ico");
  // Declared after dir and so destroyed before it: the process has left the directory by the time
  // dir goes.
  WorkingDirectory inside(dir.path());

  struct Row {
    const char* pattern;
    FileList expected;
  };
  const Row rows[] = {
      {"*.ico", {"a.ico", "b.ico"}},
      {"icons/*.ico", {"icons/c.ico", "icons/d.ico"}},
      {"./icons/?.ico", {"./icons/c.ico", "./icons/d.ico"}},
      // The later separator wins, whichever of the two it is.
      {"x\\y/*.ico", {"x\\y/f.ico"}},
      {"a.ico", {"a.ico"}},
      {"icons/sub.ico", {}},
      {"icons", {}},
      {"missing/*.ico", {}},
      {"", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    FileList files;
    expand_pattern(row.pattern, files);
    EXPECT_EQ(files, row.expected);
  }
}

TEST(ExpandPattern, AppendsToWhatTheListHolds) {
  testing::TempDir dir;
  dir.write_file("a.ico", "icon");
  FileList files{"earlier"};
  expand_pattern((dir.path() / "*.ico").string(), files);
  EXPECT_EQ(files, (FileList{"earlier", (dir.path() / "a.ico").string()}));
}

}  // namespace
}  // namespace quillow
