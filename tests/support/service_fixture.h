// Fixtures for the service's tests: the real HTTP server with its store and
// encoders on a free loopback port, a sample icon and PNG checks. Raw
// exchanges with it go through tests/support (raw_http.h).
#pragma once

#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/app/service.h"
#include "service/routes/conversion_routes.h"
#include "service/routes/operator_routes.h"
#include "service/store/memory_job_store.h"
#include "support/ico_writer.h"
#include "support/png_fixture.h"
#include "support/raw_http.h"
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

// The service as main builds it (memory store, two encoders), started on
// construction. The references name its parts for the tests.
class RunningService {
 public:
  explicit RunningService(service::ServerOptions options = loopback_options(),
                          service::JobStoreLimits limits = {})
      : running(options_for(std::move(options), limits)),
        metrics(running.metrics()),
        store(running.store()),
        converter(running.converter()),
        routes(running.routes()),
        server(running.http_server()) {
    std::string error;
    int bind_errno = 0;
    if (!running.start(error, bind_errno)) throw std::runtime_error(error);
  }
  std::uint16_t port() const { return running.port(); }

 private:
  static service::ServiceOptions options_for(service::ServerOptions server,
                                             service::JobStoreLimits limits) {
    service::ServiceOptions options;
    options.server = std::move(server);
    options.store = limits;
    options.encoder_threads = 2;
    return options;
  }

  service::Service running;

 public:
  service::Metrics& metrics;
  service::JobStore& store;
  service::Converter& converter;
  service::RouteTable& routes;
  service::HttpServer& server;
};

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

// The first job id in an upload reply, or "".
inline std::string job_id_of(const std::string& reply_body) {
  static const std::regex job_id_pattern("[0-9a-f]{32}");
  std::smatch match;
  return std::regex_search(reply_body, match, job_id_pattern) ? match.str() : "";
}

inline std::string download_target(const std::string& job_id, const std::string& index) {
  return "/png.php?i=" + index + "&j=" + job_id;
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
