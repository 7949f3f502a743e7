// A complete request as the routes see it, and the reply they give back:
// free of the HTTP library. Also the canned text replies that the server and
// the routes share, with the one policy for how long a refused client is
// asked to wait.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/http/reply_stream.h"
#include "service/metrics/rejection.h"

namespace quillow::service {

// Also sent by the server for a body that grows past the cap while arriving.
inline constexpr char kTooLarge[] = "request too large\n";

struct HttpRequest {
  std::string_view method;
  std::string_view path;                                   // without the query
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::string_view content_type;
  std::string_view body;
  // Request header fields as received; only valid while the request is handled.
  std::vector<std::pair<std::string_view, std::string_view>> headers;

  // The first value of `key`, or nothing.
  std::optional<std::string_view> query_value(std::string_view key) const;
  // The first header field named `name` (letter case ignored), or nothing.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpReply {
  unsigned status = 200;
  const char* content_type = "text/plain";
  std::shared_ptr<const std::string> body;
  // Fields beyond Content-Type and Content-Length (Allow, Retry-After, ...).
  std::vector<std::pair<std::string, std::string>> headers;
  // Set on a refusal: the server counts and logs it.
  std::optional<Rejection> rejection;
  // In place of `body`: one made as the connection takes it.
  std::shared_ptr<ReplyStream> stream;
};

HttpReply text_reply(unsigned status, const char* text);
// A counted refusal.
HttpReply refusal(unsigned status, const char* text, Rejection reason);
// 503 that asks the client to come back: Retry-After follows the reason.
HttpReply retry_later(const char* text, Rejection reason);
// The seconds a client refused for `reason` is asked to wait: a busy
// service frees up within a second; a store that is full of young jobs or
// that cannot be reached (it reconnects on its own well within that) needs
// a little longer.
unsigned retry_after_seconds(Rejection reason);

}  // namespace quillow::service
