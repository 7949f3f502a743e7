/*
 * Builds the service from its options and starts and stops its listeners. The constructor opens
 * the job store, hands it to the converter, and fills the route tables that the HTTP servers
 * answer from. start brings up the metrics listener first, then serves on passed sockets or,
 * without any, on sockets it binds itself. It records the addresses and their origin in
 * listening_on and socket_passed, which started_line reads, so that line is complete only after a
 * successful start.
 */
#include "service/app/service.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "service/http/listen_socket.h"
#include "service/log/service_log.h"
#include "service/routes/conversion_routes.h"
#include "service/routes/icon_route.h"
#include "service/routes/operator_routes.h"
#include "service/store/memory_job_store.h"
#include "service/store/redis_job_store.h"
#include "service/version.h"
#include "service/web/web_routes.h"

namespace quillow::service {
namespace {

// The presence of options.redis alone picks the store. The same limits go to both kinds, while the
// job id prefix reaches only the Redis one.
std::unique_ptr<JobStore> open_job_store(const ServiceOptions& options) {
  if (!options.redis) return std::make_unique<MemoryJobStore>(options.store);
  RedisStoreOptions redis;
  redis.location = *options.redis;
  redis.limits = options.store;
  redis.job_id_prefix = options.job_id_prefix;
  redis.log = options.server.log;
  redis.log_format = options.server.log_format;
  return std::make_unique<RedisJobStore>(redis);
}

std::string store_description(const ServiceOptions& options) {
  if (options.redis) {
    return std::string("store ") +
           (options.redis->uses_sentinel() ? "redis-sentinel://" : "redis://") +
           to_string(*options.redis);
  }
  return "store " + std::to_string(options.store.capacity_bytes) + " bytes";
}

// "http://127.0.0.1:80, http://[::1]:80"
std::string listener_addresses(const std::vector<ListenSocket>& listeners) {
  std::string text;
  for (const ListenSocket& listener : listeners) {
    if (!text.empty()) text += ", ";
    text += "http://" + listener.address() + ":" + std::to_string(listener.port());
  }
  return text;
}

// Under passed sockets --listen has no say; one set to an address none of
// them has is said once, so an operator who set it is not left guessing.
// Only a value other than the default counts as set.
void say_if_listen_ignored(const ServerOptions& options,
                           const std::vector<ListenSocket>& listeners) {
  const ServerOptions defaults;
  if (options.address == defaults.address && options.port == defaults.port) return;
  for (const ListenSocket& listener : listeners) {
    // Addresses are compared as text, with no name lookup, and one listener matching both address
    // and port is enough to stay silent.
    if (listener.address() == options.address && listener.port() == options.port) return;
  }
  ServiceLog(options.log, options.log_format)
      .event(LogLevel::Warning, "--listen " + options.address + ":" + std::to_string(options.port) +
                                    " (QUILLOW_LISTEN) is ignored: serving on the socket systemd "
                                    "passed, " +
                                    listener_addresses(listeners));
}

// Requires options.metrics_listen to be set, since it is dereferenced unchecked. Everything but
// address, port and thread count is copied from the main server, log settings included.
ServerOptions metrics_server_options(const ServiceOptions& options) {
  ServerOptions metrics = options.server;
  metrics.address = options.metrics_listen->address;
  metrics.port = options.metrics_listen->port;
  metrics.threads = 1;  // a scrape now and then
  return metrics;
}

}  // namespace

// The initializers read the member `options`, not the parameter, which works because it is
// declared first. The store, encoders and metrics must likewise be declared before the converter
// that uses them.
Service::Service(const ServiceOptions& service_options)
    : options(service_options),
      job_store(open_job_store(options)),
      encoders(options.encoder_threads),
      service_converter(*job_store, encoders, service_metrics, options.conversion),
      server(options.server, route_table, service_metrics) {
  // The callback keeps `this`, which stays valid because a Service can be neither copied nor
  // moved.
  service_metrics.watch_store([this] { return job_store->figures(); });
  add_conversion_routes(route_table, service_converter);
  web::WebOptions web_options = options.web;
  // The server's upload limits replace whatever web options held, so the page and the server go by
  // the same numbers.
  web_options.max_file_bytes = options.server.max_request_bytes;
  web_options.max_program_bytes = options.server.max_program_bytes;
  web::add_web_routes(route_table, service_converter, web_options);
  add_icon_route(route_table, service_converter);
  add_api_description_route(route_table);
  // With a metrics listener, the metrics route goes into that listener's table alone and the main
  // one does not serve it.
  add_metrics_route(options.metrics_listen ? metrics_routes : route_table, service_metrics);
  if (options.metrics_listen) {
    metrics_server = std::make_unique<HttpServer>(metrics_server_options(options), metrics_routes,
                                                  service_metrics);
  }
}

bool Service::start(std::string& error, int& bind_errno) {
  bind_errno = 0;
  if (metrics_server && !metrics_server->start(error, bind_errno)) {
    error = "metrics listener: " + error;
    bind_errno = 0;  // the advice on privileged ports is about --listen
    return false;
  }
  std::vector<ListenSocket> listeners;
  // False means an error; finding no passed sockets is a success that leaves the list empty, which
  // leads to binding below.
  if (!take_passed_sockets(listeners, error)) return false;
  socket_passed = !listeners.empty();
  if (!socket_passed && !bind_listen_sockets(options.server.address, options.server.port, listeners,
                                             error, bind_errno)) {
    return false;
  }
  // Must be read before the listeners are moved into the server at the end.
  listening_on = listener_addresses(listeners);
  if (socket_passed) say_if_listen_ignored(options.server, listeners);
  // From here a failure is not a bind failure, so the caller must see 0 and not give advice about
  // ports.
  bind_errno = 0;
  return server.start(std::move(listeners), error);
}

// The metrics server goes last, so it still runs while the main server is stopping.
void Service::stop() {
  server.stop();
  if (metrics_server) metrics_server->stop();
}

std::string Service::started_line() const {
  char settings[160];
  std::snprintf(settings, sizeof settings, "%s (%u threads, jobs kept %llds, %s)",
                socket_passed ? " (socket from systemd)" : "", options.server.threads,
                static_cast<long long>(options.store.time_to_live.count()),
                store_description(options).c_str());
  std::string line = std::string("quillow-service ") + kServiceVersion + " listening on " +
                     listening_on + settings;
  if (metrics_server) {
    // The port comes from the running server rather than the options, so a requested port 0 shows
    // up as the real one.
    line += ", metrics on http://" + options.metrics_listen->address + ":" +
            std::to_string(metrics_server->port()) + kMetricsPath;
  }
  return line;
}

}  // namespace quillow::service
