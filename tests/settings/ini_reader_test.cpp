/*
 * Runs read_ini on text in memory, once on a well-formed file with the oddities of hand editing
 * and then on a row of malformed ones. Section headings and entries come back in one list in file
 * order; is_section tells them apart, and an entry carries the name of its section. A refusal
 * reports a line number and a reason.
 */
#include "settings/ini_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillow {
namespace {

TEST(IniReader, ReadsSectionsAndEntriesAsNotepadOrAShellWritesThem) {
  const std::string text =
      "\xEF\xBB\xBF# written by hand\r\n"
      "\r\n"
      "  [ service ]  ; the only section\r\n"
      "url\t=  http://icons.team:8080/   # where it runs\r\n"
      "host=icons.team\n"
      ";last line without a line end\n"
      "empty =";
  std::vector<IniItem> items;
  IniError error;
  ASSERT_TRUE(read_ini(text, items, error)) << error.line << ": " << error.reason;
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(items[0].is_section);
  EXPECT_EQ(items[0].section, "service");
  EXPECT_EQ(items[0].line, 3);
  const std::vector<std::vector<std::string>> entries = {
      {"url", "http://icons.team:8080/"}, {"host", "icons.team"}, {"empty", ""}};
  // Item 0 is the heading, so entry i sits at i + 1.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_FALSE(items[i + 1].is_section);
    EXPECT_EQ(items[i + 1].section, "service");
    EXPECT_EQ(items[i + 1].key, entries[i][0]);
    EXPECT_EQ(items[i + 1].value, entries[i][1]);
  }
  // Blank and comment lines give no item but are still counted.
  EXPECT_EQ(items[3].line, 7);
}

TEST(IniReader, NamesTheFirstBadLine) {
  struct BadCase {
    const char* name;
    std::string text;
    int line;
  };
  const BadCase cases[] = {
      {"unclosed_section", "[service\nurl = x\n", 1},
      {"empty_section_name", "# c\n[ ]\n", 2},
      {"text_after_section", "[service] x\n", 1},
      {"line_without_equals", "[service]\nurl http://x/\n", 2},
      {"entry_without_key", "[service]\n\n = x\n", 3},
      {"zero_byte", std::string("[service]\nurl = x\0y\n", 20), 2},
      {"too_large", "[service]\n" + std::string(kMaxIniBytes, '#'), 0},
  };
  for (const BadCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<IniItem> items;
    IniError error;
    EXPECT_FALSE(read_ini(row.text, items, error));
    EXPECT_EQ(error.line, row.line);
    EXPECT_FALSE(error.reason.empty());
  }
}

}  // namespace
}  // namespace quillow
