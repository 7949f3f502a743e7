// Reply values reach the console with their control bytes spelled out, and
// with every other byte as it came.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>

namespace quillow {
namespace {

TEST(Console, ReplyValuesHaveOnlyTheirControlBytesEscaped) {
  struct Row {
    const char* name;
    std::string value;
    std::string written;
  };
  const Row rows[] = {
      {"plain_index", "12", "12"},
      {"terminal_title_sequence", "0\x1b]0;title\x07", "0\\x1b]0;title\\x07"},
      {"line_ends_tab_and_backspace", "a\r\n\t\b", "a\\x0d\\x0a\\x09\\x08"},
      {"zero_byte_and_delete", std::string("\0\x7f", 2), "\\x00\\x7f"},
      {"space_tilde_and_backslash_stay", " ~\\x41", " ~\\x41"},
      // 0x80 and above: GBK's lead and trail bytes, UTF-8, C1 bytes alike.
      {"gbk_text_stays", "\xCE\xC4\xBC\xFE", "\xCE\xC4\xBC\xFE"},
      {"utf8_text_stays", "\xE6\x96\x87", "\xE6\x96\x87"},
      {"high_bytes_stay", "\x80\x9b\xff", "\x80\x9b\xff"},
      {"empty", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(with_control_bytes_escaped(row.value), row.written);
  }
}

}  // namespace
}  // namespace quillow
