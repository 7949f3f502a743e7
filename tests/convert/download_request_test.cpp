#include "convert/download_request.h"

#include <gtest/gtest.h>

#include <string>

#include "quillow_settings.h"

namespace quillow {
namespace {

// The exact bytes are checked once, end to end, against the golden request
// of the client tests; here: a bodiless GET of the image, to the host given.
TEST(DownloadRequest, IsABodilessGetOfTheImageForTheGivenHost) {
  const std::string host = "icons.team:8080";
  const std::string request = build_download_request("3", "Ab-9._~", host);
  EXPECT_EQ(request.rfind("GET /png.php?i=3&j=Ab-9._~ HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(request.find("\r\nHost: " + host + "\r\n"), std::string::npos);
  EXPECT_NE(request.find("\r\nReferer: http://" + host + "/\r\n"), std::string::npos);
  EXPECT_EQ(request.find("Content-Length"), std::string::npos);
  EXPECT_EQ(request.find("\r\n\r\n"), request.size() - 4);  // ends with its header block
}

// The request line the service sees for a given index and job identifier.
std::string request_line(const std::string& index, const std::string& jobid) {
  const std::string request = build_download_request(index, jobid, kServiceHost);
  return request.substr(0, request.find("\r\n"));
}

TEST(DownloadRequest, ReplyValuesCannotChangeTheRequest) {
  struct EscapeCase {
    const char* name;
    std::string index, jobid, line;
  };
  const EscapeCase cases[] = {
      {"empty_values", "", "", "GET /png.php?i=&j= HTTP/1.1"},
      {"space_and_line_end", "0 HTTP/1.1\r\nX-Evil: 1", "j",
       "GET /png.php?i=0%20HTTP%2F1.1%0D%0AX-Evil%3A%201&j=j HTTP/1.1"},
      {"query_keys", "1&j=other", "j#frag?x",
       "GET /png.php?i=1%26j%3Dother&j=j%23frag%3Fx HTTP/1.1"},
      {"percent_itself", "%41", "100%", "GET /png.php?i=%2541&j=100%25 HTTP/1.1"},
      {"high_and_control_bytes", "\xC4\xE3", std::string("a\0b\x7F", 4),
       "GET /png.php?i=%C4%E3&j=a%00b%7F HTTP/1.1"},
  };
  for (const EscapeCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(request_line(row.index, row.jobid), row.line);
  }
}

}  // namespace
}  // namespace quillow
