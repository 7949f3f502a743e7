/*
 * Feeds parse_service_url texts as a user may write them and checks the host and port it fills in.
 * An empty result means success and any other text a refusal. connect_address is checked beside
 * it, as it takes off the brackets that the parsed host keeps around an IPv6 address.
 */
#include "settings/service_url.h"

#include <gtest/gtest.h>

#include <string>

namespace quillow {
namespace {

TEST(ServiceUrl, ReadsHostAndPortInEachFormAUserWrites) {
  struct GoodCase {
    const char* text;
    const char* host;
    std::uint16_t port;
  };
  // The scheme and a final slash are optional, and the port is 80 when none is written.
  const GoodCase cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080},
      {"http://icons.team/", "icons.team", 80},
      {"HTTP://icons.team:65535", "icons.team", 65535},
      {"localhost", "localhost", 80},
      {"[::1]:8081/", "[::1]", 8081},
      {"http://[fe80::1:2]", "[fe80::1:2]", 80},
      {"icons_2.example.org:1", "icons_2.example.org", 1},
  };
  for (const GoodCase& row : cases) {
    SCOPED_TRACE(row.text);
    ServiceUrl url;
    EXPECT_EQ(parse_service_url(row.text, url), "");
    EXPECT_EQ(url.host, row.host);
    EXPECT_EQ(url.port, row.port);
  }
  EXPECT_EQ(connect_address("[::1]"), "::1");
  EXPECT_EQ(connect_address("icons.team"), "icons.team");
}

TEST(ServiceUrl, RefusesWhatCannotNameAService) {
  const char* const cases[] = {
      "",
      "http://",
      "https://icons.team/",
      "ftp://x",
      "icons.team:",
      "x:0",
      "x:65536",
      "x:8080a",
      "x:-1",
      "http://x/upload",
      "x//",
      "[::1",
      "[::1]8080",
      "[]:80",
      "[g::1]",
      "user@host",
      "-x",
      ".x",
      "ho st",
      "x:80:81",
      "x?y",
      "http://x#y",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // Starts from a recognisable host, to show that a refused text leaves it as it was.
    ServiceUrl url{"unchanged", 1};
    EXPECT_NE(parse_service_url(text, url), "");
    EXPECT_EQ(url.host, "unchanged");
  }
}

}  // namespace
}  // namespace quillow
