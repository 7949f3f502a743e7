// The Windows console writes the program's texts in code page 936 whatever
// the console's own code page: these are the GBK bytes users' consoles show.
#include <gtest/gtest.h>

#include "platform/console.h"

namespace quillow {
namespace {

TEST(ConsoleWindows, ProgramTextsBecomeGbkBytes) {
  struct Row {
    const char* utf8;
    const char* gbk;
  };
  const Row rows[] = {
      {"输入文件:", "\xCA\xE4\xC8\xEB\xCE\xC4\xBC\xFE:"},
      {"错误: recv() error\n", "\xB4\xED\xCE\xF3: recv() error\n"},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.utf8);
    EXPECT_EQ(in_console_encoding(row.utf8), row.gbk);
  }
}

// A text that is not UTF-8 goes out as it is rather than not at all.
TEST(ConsoleWindows, TextThatIsNotUtf8PassesUnchanged) {
  const std::string not_utf8 = "\xFF\xFE bytes";
  EXPECT_EQ(in_console_encoding(not_utf8), not_utf8);
}

}  // namespace
}  // namespace quillow
