// The service's metrics: requests by route and status, their durations, the
// requests in flight, refusals by reason, decoded images by kind and the job
// store's figures, rendered in the Prometheus text format. One object per
// service, shared by the HTTP server, the routes and main; every member is
// thread-safe. Labels stay bounded: callers pass a route from the route table
// (or kOtherRoute), never a raw path.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "service/metrics/rejection.h"
#include "service/metrics/store_figures.h"

namespace quillow::service {

// The one route label of every path the service does not answer.
inline constexpr char kOtherRoute[] = "other";

enum class ImageKind { Bitmap, Png };

// Icons, cursors, programs and libraries, animated cursors.
inline constexpr std::string_view kImageSources[] = {"ico", "cur", "pe", "ani"};

class Metrics {
 public:
  Metrics();
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  void request_started();
  // `status` 0: the connection ended before a reply was sent.
  void request_finished(std::string_view route, unsigned status,
                        std::chrono::duration<double> elapsed);
  void request_rejected(Rejection reason);
  void images_decoded(ImageKind kind, unsigned count);
  // `source`: the kind of file the images came in, one of kImageSources.
  void images_from_source(std::string_view source, unsigned count);

  // Called at each render for the store's current figures; set it before the
  // server starts. Without it the store's series read 0.
  void watch_store(std::function<StoreFigures()> read_figures);

  // The text exposition format, version 0.0.4.
  std::string render() const;
  static constexpr char kContentType[] = "text/plain; version=0.0.4; charset=utf-8";

 private:
  struct Families;
  std::unique_ptr<Families> families;
  std::function<StoreFigures()> read_store;
};

}  // namespace quillow::service
