// Any bytes a service might send, through the client's response reader and,
// for a reply it would use, the content decoding: each either completes or
// throws one of the transport's messages, and a stored body is always its
// stated length plus the terminating zero, within the cap.
// The bytes reach the reader through a local socket pair, the way a reply
// arrives, and the writing end is shut so a short reply ends in a failed
// receive instead of a wait.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "http/content_decoding.h"
#include "http/service_client.h"
#include "http/transport_failures.h"

namespace {

// What the socket pair's buffer holds without a reader: larger inputs would block.
constexpr std::size_t kMaxInput = 64 * 1024;

const char* const kTransportFailures[] = {
    quillow::kReceiveFailed,     quillow::kMalformedStatusLine, quillow::kUnknownTransferCoding,
    quillow::kInvalidBodyLength, quillow::kHeaderTooLong,       quillow::kDecompressionFailed,
};

void check(bool holds) {
  if (!holds) std::abort();
}

bool is_transport_failure(const char* message) {
  for (const char* failure : kTransportFailures)
    if (std::strcmp(message, failure) == 0) return true;
  return false;
}

void check_body(const quillow::HttpResponse& response) {
  check(response.body_length >= 0);
  check(static_cast<std::uint32_t>(response.body_length) <= quillow::kMaxBodyLength);
  check(response.body.size() == static_cast<std::size_t>(response.body_length) + 1);
  check(response.body.back() == '\0');
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) std::abort();
  quillow::ServiceClient client("127.0.0.1", "0");
  client.sock = quillow::Socket::adopt(ends[0]);
  const quillow::Socket service_end = quillow::Socket::adopt(ends[1]);
  check(write_all(ends[1], data, size));
  ::shutdown(ends[1], SHUT_WR);

  auto response = std::make_unique<quillow::HttpResponse>();
  try {
    client.read_response(*response);
    check_body(*response);
    if (response->status_code == "200") {
      quillow::decode_content(*response);
      check_body(*response);
    }
  } catch (const char* message) {
    check(is_transport_failure(message));
  }
  return 0;
}
