// HttpResponse: one decoded response, filled once by
// ServiceClient::read_response and owned by whoever asked for it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quillow {

struct HttpResponse {
  std::string version;                         // status line up to its first space
  std::string status_code;                     // between the first and second space
  std::string reason;                          // the rest, up to the carriage return
  std::map<std::string, std::string> headers;  // names exactly as received
  // The body bytes followed by one zero byte that is not part of the body, so
  // body.data() is also a zero-terminated text. Empty until a body is stored.
  std::vector<char> body;
  std::int32_t body_length = 0;

  // The body as zero-terminated text (an empty text when none is stored).
  const char* body_text() const { return body.empty() ? "" : body.data(); }
};

}  // namespace quillow
