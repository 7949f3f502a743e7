/*
 * Plays an HTTP client over a plain connection: it builds the text of a GET or a multipart upload,
 * sends it, and splits the reply into head and body. http_exchange opens a connection for one
 * request and hands it to read_response, which must finish the head first, because
 * stated_content_length finds in it how many body bytes to wait for.
 */
#include "support/raw_http.h"

#include <algorithm>
#include <cstdlib>

namespace quillow::testing {
namespace {

constexpr std::size_t kMaxHead = 16 * 1024;

char lower_ascii(char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : byte;
}

}  // namespace

// "HTTP/1.1 " takes 9 characters, so the code sits at offsets 9 to 11; a shorter head gives 0.
int RawResponse::status() const { return head.size() > 12 ? std::atoi(head.c_str() + 9) : 0; }

std::size_t stated_content_length(std::string_view head) {
  std::string lowered(head.size(), '\0');
  std::transform(head.begin(), head.end(), lowered.begin(), lower_ascii);
  // The leading line break keeps a field such as X-Content-Length from matching. The pattern is 17
  // characters long, hence the offset below.
  const std::size_t field = lowered.find("\r\ncontent-length:");
  if (field == std::string::npos) return 0;
  // strtoull needs a terminated string; it skips the blank and stops at the line end.
  const std::string value(head.substr(field + 17, 24));
  return static_cast<std::size_t>(std::strtoull(value.c_str(), nullptr, 10));
}

RawResponse read_response(TestConnection& connection) {
  RawResponse response;
  // Asking for single bytes leaves whatever follows the empty line to the body loop.
  while (response.head.size() < kMaxHead && !response.head.ends_with("\r\n\r\n")) {
    std::optional<char> byte = connection.receive_byte();
    if (!byte) return response;
    response.head.push_back(*byte);
  }
  const std::size_t length = stated_content_length(response.head);
  while (response.body.size() < length) {
    std::optional<char> byte = connection.receive_byte();
    if (!byte) return response;
    response.body.push_back(*byte);
  }
  response.complete = true;
  return response;
}

RawResponse http_exchange(std::uint16_t port, const std::string& request,
                          const std::string& from_address) {
  TestConnection connection(port, std::chrono::seconds(5), from_address);
  if (!connection.connected() || !connection.send_text(request)) return {};
  return read_response(connection);
}

std::string upload_request(const std::string& icon, const std::string& boundary) {
  // Built before the head, which states its size.
  std::string body =
      "--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"C:\\dir\\a.ico\"\r\n"
      "Content-Type: image/x-icon\r\n\r\n" +
      icon + "\r\n--" + boundary + "--\r\n";
  return "POST /cgi-bin/upload.pl HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
         std::to_string(body.size()) +
         "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
         "\r\nConnection: keep-alive\r\n\r\n" + body;
}

std::string get_request(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n";
}

}  // namespace quillow::testing
