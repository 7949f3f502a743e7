// The service's routes, free of any HTTP library: a complete request in, the
// reply out. A table maps each path to its methods and handler. The
// conversion routes live here (upload decodes the icon, stores the job and
// starts its PNGs in the encoder pool; download serves one PNG; healthz says
// the process is alive, readyz that its store takes jobs); other concerns add
// theirs with `add`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/conversion/encoder_pool.h"
#include "service/conversion/memory_budget.h"
#include "service/metrics/metrics.h"
#include "service/metrics/rejection.h"
#include "service/store/job_store.h"

namespace quillow::service {

inline constexpr char kUploadPath[] = "/cgi-bin/upload.pl";
inline constexpr char kDownloadPath[] = "/png.php";
inline constexpr char kHealthPath[] = "/healthz";
inline constexpr char kReadinessPath[] = "/readyz";
// Health and readiness replies name the running version in this field.
inline constexpr char kVersionHeader[] = "Quillow-Version";
inline constexpr char kUploadField[] = "files[]";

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
};

// Which methods a route answers: reads (GET and HEAD) or form posts.
enum class RouteMethods { Read, Post };

using RouteHandler = std::function<HttpReply(const HttpRequest&)>;

struct RouteLimits {
  std::size_t max_request_bytes = 2 * 1024 * 1024;
  // How long a download waits for another thread that is encoding its image.
  std::chrono::milliseconds encode_wait{10000};
  // What decoding and encoding may hold at once beyond the job store: room
  // for the largest upload's pixels and a little more.
  std::size_t decode_memory_bytes = 88 * 1024 * 1024;
  // How long an upload waits for that memory before it gets 503.
  std::chrono::milliseconds decode_memory_wait{2000};
};

// One uploaded icon turned into a stored job: its id and images (none when
// the bytes are no icon), or the error reply that refused it.
struct Conversion {
  std::string job_id;
  std::vector<ImageSummary> images;
  std::optional<HttpReply> refusal;
};

class Routes {
 public:
  // The conversion, health and readiness routes.
  Routes(JobStore& store, EncoderPool& encoders, Metrics& metrics, RouteLimits limits);
  // No routes yet: for a listener that serves only what is added to it. The
  // conversion members (convert, find_images, find_png) must not be called.
  explicit Routes(RouteLimits limits);

  // Serves `path` (exact, without the query) with `handler`. A later route
  // for the same path replaces the earlier one. Not thread-safe: add every
  // route before the server starts.
  void add(std::string path, RouteMethods methods, RouteHandler handler);

  // A reply that needs no body, decided from the request line and the
  // declared body length (when known): unknown path, wrong method, too
  // large. Nothing when the request should be read and handled.
  std::optional<HttpReply> early_reply(std::string_view method, std::string_view path,
                                       std::optional<std::size_t> declared_length) const;
  HttpReply handle(const HttpRequest& request);

  // Decodes `icon`, stores its job and starts encoding its PNGs: the upload
  // route's work, shared with other routes that take icons.
  Conversion convert(std::string_view icon);
  // A stored job's images; NotFound for an id that is no job id too.
  JobImages find_images(std::string_view job_id);
  // One image's PNG, waiting for an encoder as a download does; NoImage for
  // an id that is no job id.
  PngLookup find_png(std::string_view job_id, std::uint32_t index);

  // The route that answers `path` (its path in the table), or kOtherRoute:
  // a label that no request can make up.
  std::string_view route_of(std::string_view path) const;
  // Every path in the table with the methods it answers, in the order added.
  std::vector<std::pair<std::string, RouteMethods>> listing() const;

  // What decoding and encoding may hold, shared with whatever else decodes.
  const std::shared_ptr<MemoryBudget>& memory_budget() const { return memory; }

  // Canned text replies, also used by the server for its own errors.
  static HttpReply text_reply(unsigned status, const char* text);
  static HttpReply refusal(unsigned status, const char* text, Rejection reason);
  // 503 with Retry-After: the job store cannot be reached now.
  static HttpReply store_unavailable_reply();
  // 503 with a short Retry-After.
  static HttpReply retry_soon_reply(const char* text, Rejection reason);

 private:
  HttpReply upload(const HttpRequest& request);
  HttpReply download(const HttpRequest& request);
  HttpReply readiness() const;

  struct Route {
    RouteMethods methods;
    RouteHandler handler;
  };
  const Route* find(std::string_view path) const;

  // Null in a table made without the conversion routes.
  JobStore* store = nullptr;
  EncoderPool* encoders = nullptr;
  Metrics* metrics = nullptr;
  const RouteLimits limits;
  // Shared with the jobs, which reserve their encoding from it for as long as they live.
  const std::shared_ptr<MemoryBudget> memory =
      std::make_shared<MemoryBudget>(limits.decode_memory_bytes);
  std::vector<std::pair<std::string, Route>> table;
};

}  // namespace quillow::service
