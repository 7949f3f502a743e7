// The whole service as one object, built from its options: the metrics, the
// job store, the encoder pool, the converter, the route tables (the main one
// and, when asked, the metrics listener's) and the HTTP servers. main and the
// tests build it the same way. Members are destroyed in reverse: the servers
// stop before anything they call goes away.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "service/app/service_options.h"
#include "service/conversion/converter.h"
#include "service/conversion/encoder_pool.h"
#include "service/conversion/job_store.h"
#include "service/http/http_server.h"
#include "service/http/route_table.h"
#include "service/metrics/metrics.h"

namespace quillow::service {

class Service {
 public:
  explicit Service(const ServiceOptions& options);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Starts the metrics listener (when asked), then serves on the sockets
  // systemd passed or else on the options' address (every address of a name). False with a sentence
  // for the user in `error` and the errno of a failed bind in `bind_errno`
  // (0 for other failures).
  [[nodiscard]] bool start(std::string& error, int& bind_errno);
  // The drain: see HttpServer.
  void stop_accepting() { server.stop_accepting(); }
  bool drained() const { return server.drained(); }
  void stop();

  // The operator's line once started: version, addresses and settings.
  std::string started_line() const;
  std::uint16_t port() const { return server.port(); }

  Metrics& metrics() { return service_metrics; }
  JobStore& store() { return *job_store; }
  Converter& converter() { return service_converter; }
  // Routes may be added before start.
  RouteTable& routes() { return route_table; }
  HttpServer& http_server() { return server; }

 private:
  const ServiceOptions options;
  Metrics service_metrics;
  const std::unique_ptr<JobStore> job_store;
  EncoderPool encoders;
  Converter service_converter;
  RouteTable route_table;
  RouteTable metrics_routes;  // served on --metrics-listen, when given
  std::unique_ptr<HttpServer> metrics_server;
  HttpServer server;
  std::string listening_on;
  bool socket_passed = false;
};

}  // namespace quillow::service
