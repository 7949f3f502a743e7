// The service's HTTP front: libmicrohttpd with a thread pool, idle and
// whole-request time-outs, a request-size cap and a bound on the upload bytes
// held across all connections. It reads each request whole, hands it to
// Routes and sends the reply with only Content-Type and Content-Length (no
// Date, no keep-alive chatter): the client reads every header byte with its
// own recv. One log line per request unless quiet; every request and refusal
// is counted in the metrics. On shutdown it drains: it stops accepting and
// lets the requests in flight finish first.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "service/log/service_log.h"
#include "service/metrics/metrics.h"
#include "service/server/listen_socket.h"
#include "service/server/routes.h"

struct MHD_Daemon;

namespace quillow::service {

struct ServerOptions {
  std::string address = "127.0.0.1";  // IPv4, dotted decimal
  std::uint16_t port = 80;            // 0: any free port
  unsigned threads = 1;
  std::chrono::seconds idle_timeout{10};     // a silent connection is closed
  std::chrono::seconds request_timeout{60};  // a body still arriving then is cut off
  std::size_t max_request_bytes = 2 * 1024 * 1024;
  std::size_t max_buffered_upload_bytes = 128 * 1024 * 1024;  // all connections together
  unsigned max_connections = 1024;
  bool quiet = false;  // no line per served request; refusals and events are still logged
  std::FILE* log = stderr;
  LogFormat log_format = LogFormat::Text;

  friend bool operator==(const ServerOptions&, const ServerOptions&) = default;
};

class HttpServer {
 public:
  HttpServer(ServerOptions options, Routes& routes, Metrics& metrics);
  ~HttpServer();  // stops
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts serving. On failure returns false, sets `error` to a
  // sentence for the user and `bind_errno` to the errno of a failed bind (0
  // for other failures).
  [[nodiscard]] bool start(std::string& error, int& bind_errno);
  // Starts serving on a socket that already listens (one systemd passed).
  [[nodiscard]] bool start(ListenSocket listener, std::string& error);
  // The bound port (the real one when started with port 0).
  std::uint16_t port() const { return bound_port; }
  // Closes our listening socket, so new connections go elsewhere (to the
  // backlog of a socket systemd holds, or refused); connections already
  // accepted are served on, and their replies ask to close the connection.
  void stop_accepting();
  // True when no request is in flight and every open connection sits idle
  // after a reply: stopping now cuts no request.
  bool drained() const;
  // Closes every connection at once and stops.
  void stop();

  // Used by the library's callbacks (defined in the .cpp).
  struct Callbacks;

 private:
  const ServerOptions options;
  Routes& routes;
  Metrics& metrics;
  const ServiceLog log;
  MHD_Daemon* daemon = nullptr;
  std::uint16_t bound_port = 0;
  std::atomic<std::size_t> buffered_upload_bytes{0};
  std::atomic<bool> draining{false};
  std::atomic<std::size_t> open_connections{0};
  std::atomic<std::size_t> idle_connections{0};  // done with a reply, none begun
};

}  // namespace quillow::service
