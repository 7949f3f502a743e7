// The service's HTTP front: libmicrohttpd on several threads, each serving
// the connections one acceptor thread gives it (the one with the fewest
// requests under way, then the fewest open), so a new connection wakes two
// threads, not every one; idle,
// header-block and whole-request time-outs, connection limits in total and
// per client address, strict body framing, a request-size cap and a budget
// for the upload bytes held across all connections (with a share per
// address). It reads each request whole and hands it to the route table: uploads go
// to a few workers behind a short queue (full: 503 at once), the rest is
// answered on the library's threads. Replies carry only Content-Type and
// Content-Length (no Date, no keep-alive chatter) unless a route adds
// fields: the client reads every header byte with its own recv. One log line per request unless
// quiet; every request and refusal is counted in the metrics. On shutdown it drains: it stops
// accepting and lets the requests in flight finish first.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "service/http/address_connections.h"
#include "service/http/connection_acceptor.h"
#include "service/http/connection_spread.h"
#include "service/http/header_deadlines.h"
#include "service/http/incoming_cpu.h"
#include "service/http/listen_socket.h"
#include "service/http/request_workers.h"
#include "service/http/route_table.h"
#include "service/http/upload_budget.h"
#include "service/log/service_log.h"
#include "service/metrics/metrics.h"

struct MHD_Daemon;

namespace quillow::service {

struct ServerOptions {
  std::string address = "127.0.0.1";         // IPv4, dotted decimal
  std::uint16_t port = 80;                   // 0: any free port
  unsigned threads = 1;                      // the library's threads, and as many upload workers
  std::chrono::seconds idle_timeout{10};     // a silent connection is closed
  std::chrono::seconds header_timeout{10};   // a header block still arriving then is cut off
  std::chrono::seconds request_timeout{60};  // a body still arriving then is cut off
  std::size_t max_request_bytes = 2 * 1024 * 1024;
  // A body with a part that begins as a Windows program does ("MZ") may grow
  // to this instead: programs and libraries are larger than icons. What
  // such bodies hold past their first max_request_bytes is charged to a
  // budget of their own of this size, so they take nothing from the icons'.
  std::size_t max_program_bytes = 32 * 1024 * 1024;
  // All connections together. With the decode budget and a small overhead it
  // keeps the service's memory beyond the store within 128 MiB.
  std::size_t max_buffered_upload_bytes = 24 * 1024 * 1024;
  unsigned max_connections = 1024;
  // Per client (an IPv4 address, v4-mapped or not, or an IPv6 /64; see
  // client_key.h): connections, and the share of the upload budget (a
  // quarter). 0 turns both off, for a proxy in front that limits per client.
  unsigned max_connections_per_address = 256;
  // Uploads waiting for a worker beyond those being decoded; 0: four per
  // worker, room for a burst of ordinary uploads (milliseconds each) that
  // still bounds the wait behind slow decodes, and sixteen with the limits
  // per address off (behind a proxy, whose one address queues for all its
  // clients).
  std::size_t upload_queue = 0;
  bool quiet = false;  // no line per served request; refusals and events are still logged
  std::FILE* log = stderr;
  LogFormat log_format = LogFormat::Text;

  friend bool operator==(const ServerOptions&, const ServerOptions&) = default;
};

class HttpServer {
 public:
  HttpServer(ServerOptions options, RouteTable& routes, Metrics& metrics);
  ~HttpServer();  // stops
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts serving. On failure returns false, sets `error` to a
  // sentence for the user and `bind_errno` to the errno of a failed bind (0
  // for other failures).
  [[nodiscard]] bool start(std::string& error, int& bind_errno);
  // Starts serving on a socket that already listens (one systemd passed).
  [[nodiscard]] bool start(ListenSocket listener, std::string& error);
  // Starts serving on every socket of `listeners` (those systemd passed, or
  // every address of a host name); at least one.
  [[nodiscard]] bool start(std::vector<ListenSocket> listeners, std::string& error);
  // The bound port of the first listener (the real one when started with port 0).
  std::uint16_t port() const { return bound_port; }
  // Closes our listening sockets, so new connections go elsewhere (to the
  // backlog of a socket systemd holds, or refused); connections already
  // accepted are served on, and their replies ask to close the connection.
  void stop_accepting();
  // True when no request is in flight and every open connection sits idle
  // after a reply: stopping now cuts no request.
  bool drained() const;
  // Closes every connection at once and stops.
  void stop();

  // Connections cut off so far for a header block that came too slowly.
  std::uint64_t late_header_cuts() const { return deadlines.cut_count(); }
  // Bytes of request bodies held now, across all connections.
  std::size_t held_upload_bytes() const { return upload_budget.held_bytes(); }

  // Used by the library's callbacks (defined in the .cpp).
  struct Callbacks;
  // One of the library's servers, each on a thread of its own.
  struct ServerThread {
    HttpServer* server = nullptr;
    std::size_t index = 0;
    MHD_Daemon* daemon = nullptr;
  };

 private:
  const ServerOptions options;
  RouteTable& routes;
  Metrics& metrics;
  const ServiceLog log;
  std::vector<ServerThread> server_threads;
  std::uint16_t bound_port = 0;
  std::atomic<bool> draining{false};
  std::atomic<std::size_t> open_connections{0};
  std::atomic<std::size_t> idle_connections{0};  // done with a reply, none begun
  // Connections let in and not yet closed, of at most max_connections.
  std::atomic<std::size_t> taken_slots{0};
  AddressConnections address_connections;
  UploadBudget upload_budget;
  UploadBudget program_budget;
  HeaderDeadlines deadlines;
  RequestWorkers upload_workers;
  ConnectionSpread spread;
  const IncomingCpu incoming_cpu;
  // Declared last, so it stops accepting before what its connections use goes.
  ConnectionAcceptor acceptor;
};

}  // namespace quillow::service
