/*
 * Checks that loggable_message cuts the query off a request target and escapes control bytes,
 * bytes past ASCII and the backslash, running one table of messages and expected lines.
 */
#include "service/log/service_log.h"

#include <gtest/gtest.h>

#include <string>

namespace quillow::service {
namespace {

struct MessageCase {
  const char* name;
  std::string message;
  std::string logged;
};

// A query ends at the closing quote, at a space or at the end of the text. The backslash becomes
// \x5c, so an escape in the log cannot be confused with the message's own text.
const MessageCase kMessageCases[] = {
    {"plain_text_is_kept", "Error accepting connection: Too many open files",
     "Error accepting connection: Too many open files"},
    {"quoted_target_loses_its_query",
     "Failed to send the response body for the request for `/png.php?i=0&j=0123abcd'. Error: x",
     "Failed to send the response body for the request for `/png.php'. Error: x"},
    {"query_up_to_a_space", "for /png.php?j=0123abcd now", "for /png.php now"},
    {"query_to_the_end", "request for /zip?j=0123abcd", "request for /zip"},
    {"control_and_other_bytes_escaped", "a\x1b[31m\xff\\b", "a\\x1b[31m\\xff\\x5cb"},
};

TEST(ServiceLog, LibraryMessagesLoseQueriesAndUnprintableBytes) {
  for (const MessageCase& row : kMessageCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(loggable_message(row.message), row.logged);
  }
}

}  // namespace
}  // namespace quillow::service
