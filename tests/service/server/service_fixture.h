// Fixtures for the service's tests: the real HTTP server with its store and
// encoders on a free loopback port, raw exchanges with it (bounded waits),
// a sample icon and PNG checks.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/server/encoder_pool.h"
#include "service/server/http_server.h"
#include "service/server/job_store.h"
#include "service/server/routes.h"
#include "support/ico_writer.h"
#include "support/png_fixture.h"
#include "support/temp_dir.h"

namespace quillow::testing {

inline service::ServerOptions loopback_options() {
  service::ServerOptions options;
  options.address = "127.0.0.1";
  options.port = 0;
  options.threads = 4;
  options.quiet = true;
  return options;
}

// Store, encoders, routes and server, started on construction.
class RunningService {
 public:
  explicit RunningService(service::ServerOptions options = loopback_options(),
                          service::JobStoreLimits limits = {})
      : store(limits),
        encoders(2),
        routes(store, encoders, service::RouteLimits{options.max_request_bytes}),
        server(options, routes) {
    std::string error;
    int bind_errno = 0;
    if (!server.start(error, bind_errno)) throw std::runtime_error(error);
  }
  std::uint16_t port() const { return server.port(); }

  service::JobStore store;
  service::EncoderPool encoders;
  service::Routes routes;
  service::HttpServer server;
};

// A client socket with bounded waits.
class TestConnection {
 public:
  explicit TestConnection(std::uint16_t port,
                          std::chrono::milliseconds wait_limit = std::chrono::seconds(5)) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{static_cast<time_t>(wait_limit.count() / 1000),
                  static_cast<suseconds_t>((wait_limit.count() % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~TestConnection() {
    if (fd >= 0) ::close(fd);
  }
  TestConnection(const TestConnection&) = delete;
  TestConnection& operator=(const TestConnection&) = delete;

  bool connected() const { return fd >= 0; }
  // False when the peer stopped taking bytes (closed, reset or the wait ran out).
  bool send_text(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  // One byte, or nothing when the peer closed, reset or the wait ran out.
  std::optional<char> receive_byte() {
    char byte = 0;
    return ::recv(fd, &byte, 1, 0) == 1 ? std::optional<char>(byte) : std::nullopt;
  }
  // True when the server closed the connection (EOF or reset) within the wait.
  bool closed_by_peer() {
    char byte = 0;
    ssize_t n = ::recv(fd, &byte, 1, 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int fd = -1;
};

struct RawResponse {
  bool complete = false;
  std::string head;  // status line and header lines, through the empty line
  std::string body;
  int status() const { return head.size() > 12 ? std::atoi(head.c_str() + 9) : 0; }
};

// Reads one response framed by Content-Length, as the client does.
inline RawResponse read_response(TestConnection& connection) {
  RawResponse response;
  constexpr std::size_t kMaxHead = 16 * 1024;
  while (response.head.size() < kMaxHead && !response.head.ends_with("\r\n\r\n")) {
    std::optional<char> byte = connection.receive_byte();
    if (!byte) return response;
    response.head.push_back(*byte);
  }
  std::size_t at = response.head.find("\r\nContent-Length: ");
  if (at == std::string::npos) return response;
  std::size_t length = std::strtoul(response.head.c_str() + at + 18, nullptr, 10);
  while (response.body.size() < length) {
    std::optional<char> byte = connection.receive_byte();
    if (!byte) return response;
    response.body.push_back(*byte);
  }
  response.complete = true;
  return response;
}

inline RawResponse http_exchange(std::uint16_t port, const std::string& request) {
  TestConnection connection(port);
  if (!connection.connected() || !connection.send_text(request)) return {};
  return read_response(connection);
}

inline std::string upload_request(const std::string& icon,
                                  const std::string& boundary = "-----b0undary") {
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

inline std::string get_request(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n";
}

// RGBA8 whose pixels differ from each other, so any mix-up shows.
inline std::vector<std::uint8_t> gradient_rgba(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5),
                               static_cast<std::uint8_t>(x ^ y),
                               static_cast<std::uint8_t>(128 + (x + y) % 128)});
    }
  }
  return rgba;
}

// An icon of 32-bit bitmaps with alpha, one per side length given.
inline std::string gradient_icon(const std::vector<std::uint32_t>& sides) {
  std::vector<IcoEntry> entries;
  for (std::uint32_t side : sides)
    entries.push_back(entry_for(bitmap_from_rgba(side, side, gradient_rgba(side, side))));
  return icon_file_bytes(entries);
}

// Nothing when the bytes are not a PNG libpng can read.
inline std::optional<RgbaImage> decode_png(const std::string& bytes) {
  RgbaImage image = read_png_rgba(bytes);
  if (image.rgba.empty()) return std::nullopt;
  return image;
}

// Every chunk's CRC is right and the file ends with IEND: libpng forgives a
// bad IEND, stricter readers do not.
inline bool png_chunks_intact(const std::string& png) {
  auto u32 = [&](std::size_t at) {
    return (std::uint32_t{static_cast<std::uint8_t>(png[at])} << 24) |
           (std::uint32_t{static_cast<std::uint8_t>(png[at + 1])} << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(png[at + 2])} << 8) |
           static_cast<std::uint8_t>(png[at + 3]);
  };
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    std::uint32_t length = u32(at);
    if (length > png.size() - at - 12) return false;
    auto crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4);
    if (crc != u32(at + 8 + length)) return false;
    if (png.compare(at + 4, 4, "IEND") == 0) return at + 12 + length == png.size();
    at += 12 + length;
  }
  return false;
}

}  // namespace quillow::testing
