/*
 * Looks up request fields by linear search and builds the canned replies in layers: retry_later
 * adds a header to refusal, which adds a reason to text_reply.
 */
#include "service/http/http_message.h"

#include "service/http/http_text.h"

namespace quillow::service {

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (equals_ignoring_case(field, name)) return value;
  }
  return std::nullopt;
}

// Keys must match exactly, letter case included. A key with an empty value gives an empty view,
// not nothing; the view points into this request's own strings and must not outlive them.
std::optional<std::string_view> HttpRequest::query_value(std::string_view key) const {
  for (const auto& [name, value] : query) {
    if (name == key) return std::string_view(value);
  }
  return std::nullopt;
}

HttpReply text_reply(unsigned status, const char* text) {
  HttpReply reply;
  reply.status = status;
  reply.body = std::make_shared<const std::string>(text);
  return reply;
}

HttpReply refusal(unsigned status, const char* text, Rejection reason) {
  HttpReply reply = text_reply(status, text);
  reply.rejection = reason;
  return reply;
}

HttpReply retry_later(const char* text, Rejection reason) {
  HttpReply reply = refusal(503, text, reason);
  reply.headers.emplace_back("Retry-After", std::to_string(retry_after_seconds(reason)));
  return reply;
}

unsigned retry_after_seconds(Rejection reason) {
  switch (reason) {
    case Rejection::StoreFull:
    case Rejection::StoreUnavailable:
      return 2;
    // Reasons not listed above, Busy among them, get one second.
    default:
      return 1;
  }
}

}  // namespace quillow::service
