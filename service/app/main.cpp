// quillow-service: parse the command line, start the store, the encoders and
// the HTTP server (and the metrics listener when asked), and run until SIGINT
// or SIGTERM; then drain the requests in flight, or stop at once on a second
// signal.
#include <pthread.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "service/app/service_options.h"
#include "service/conversion/encoder_pool.h"
#include "service/http/http_server.h"
#include "service/http/listen_socket.h"
#include "service/log/service_log.h"
#include "service/metrics/metrics.h"
#include "service/routes/conversion_routes.h"
#include "service/routes/icon_route.h"
#include "service/routes/operator_routes.h"
#include "service/store/memory_job_store.h"
#include "service/store/redis_job_store.h"
#include "service/version.h"
#include "service/web/web_routes.h"

namespace {

// Blocked in every thread from the start, so that only sigwait sees them.
sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// Room for the connection limit: raise the soft descriptor limit as far as
// allowed, and keep the connection limit below what is left of it.
unsigned fit_connection_limit(unsigned wanted) {
  constexpr rlim_t kReservedDescriptors = 64;  // listener, wake-up pipes, logs
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  rlim_t target = limit.rlim_max == RLIM_INFINITY ? rlim_t{65536} : limit.rlim_max;
  if (limit.rlim_cur < target) {
    limit.rlim_cur = target;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur <= kReservedDescriptors * 2) return static_cast<unsigned>(limit.rlim_cur / 2);
  rlim_t room = limit.rlim_cur - kReservedDescriptors;
  return room < wanted ? static_cast<unsigned>(room) : wanted;
}

const char* signal_name(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

// Waits for the requests in flight, up to `limit`. False when a second
// signal came first.
bool drain(quillow::service::HttpServer& server, const sigset_t& signals,
           std::chrono::seconds limit, const quillow::service::ServiceLog& log) {
  using quillow::service::LogLevel;
  constexpr long kPollNanoseconds = 20'000'000;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  server.stop_accepting();
  // Pause before the first look: a thread that was accepting a connection
  // as the socket was taken back counts it only after the accept.
  do {
    const timespec pause{0, kPollNanoseconds};
    if (int second = sigtimedwait(&signals, nullptr, &pause); second > 0) {
      log.event(LogLevel::Warning, std::string("quillow-service: ") + signal_name(second) +
                                       " again, stopping at once");
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline && !server.drained()) {
      log.event(LogLevel::Warning, "quillow-service: drain time over after " +
                                       std::to_string(limit.count()) + "s, cutting the rest");
      return true;
    }
  } while (!server.drained());
  return true;
}

// A line for the operator: on standard output, where tools read the start
// line; a JSON log gets it as well, so that its stream alone tells the story
// (a text log would only repeat it).
void announce(const quillow::service::ServiceLog& log, quillow::service::LogFormat format,
              const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  if (format == quillow::service::LogFormat::Json)
    log.event(quillow::service::LogLevel::Info, line);
}

// Starts the separate /metrics listener on its own address.
bool start_metrics_server(quillow::service::HttpServer& server) {
  std::string error;
  int bind_errno = 0;
  if (server.start(error, bind_errno)) return true;
  std::fprintf(stderr, "quillow-service: metrics listener: %s\n", error.c_str());
  return false;
}

// Where the server listens: the socket systemd passed, else --listen.
bool open_listener(const quillow::service::ServerOptions& options,
                   quillow::service::ListenSocket& listener, bool& passed, std::string& error,
                   int& bind_errno) {
  bind_errno = 0;
  if (!quillow::service::take_passed_socket(listener, error)) return false;
  passed = listener.is_open();
  return passed || quillow::service::bind_listen_socket(options.address, options.port, listener,
                                                        error, bind_errno);
}

std::unique_ptr<quillow::service::JobStore> open_job_store(
    const quillow::service::ServiceOptions& options) {
  using namespace quillow::service;
  if (!options.redis) return std::make_unique<MemoryJobStore>(options.store);
  RedisStoreOptions redis;
  redis.location = *options.redis;
  redis.limits = options.store;
  redis.log = options.server.log;
  redis.log_format = options.server.log_format;
  return std::make_unique<RedisJobStore>(redis);
}

std::string store_description(const quillow::service::ServiceOptions& options) {
  if (options.redis) {
    return std::string("store ") +
           (options.redis->uses_sentinel() ? "redis-sentinel://" : "redis://") +
           to_string(*options.redis);
  }
  return "store " + std::to_string(options.store.capacity_bytes) + " bytes";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillow::service;
  ServiceOptions options;
  std::string error;
  if (!parse_service_options(argc, argv, options, error)) {
    std::fprintf(stderr, "quillow-service: %s\nTry 'quillow-service --help'.\n", error.c_str());
    return 2;
  }
  if (options.show_help) {
    std::fputs(service_usage().c_str(), stdout);
    return 0;
  }
  if (options.show_version) {
    std::printf("quillow-service %s\n", kServiceVersion);
    return 0;
  }

  sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  options.server.max_connections = fit_connection_limit(options.server.max_connections);
  const ServiceLog log(options.server.log, options.server.log_format);
  Metrics metrics;
  std::unique_ptr<JobStore> store = open_job_store(options);
  metrics.watch_store([&store] { return store->figures(); });
  EncoderPool encoders(options.encoder_threads);
  Converter converter(*store, encoders, metrics, options.conversion);
  RouteTable routes;
  add_conversion_routes(routes, converter);
  web::add_web_routes(routes, converter, options.web);
  add_icon_route(routes, converter);
  add_api_description_route(routes);
  RouteTable metrics_routes;
  add_metrics_route(options.metrics_listen ? metrics_routes : routes, metrics);

  std::unique_ptr<HttpServer> metrics_server;
  if (options.metrics_listen) {
    ServerOptions metrics_options = options.server;
    metrics_options.address = options.metrics_listen->address;
    metrics_options.port = options.metrics_listen->port;
    metrics_options.threads = 1;  // a scrape now and then
    metrics_server = std::make_unique<HttpServer>(metrics_options, metrics_routes, metrics);
    if (!start_metrics_server(*metrics_server)) return 1;
  }
  HttpServer server(options.server, routes, metrics);
  ListenSocket listener;
  bool passed = false;
  int bind_errno = 0;
  if (!open_listener(options.server, listener, passed, error, bind_errno)) {
    std::fprintf(stderr, "quillow-service: %s\n", error.c_str());
    if (bind_errno == EACCES) {
      std::fprintf(stderr,
                   "Ports below 1024 need root or the capability to bind them: run as root, or\n"
                   "  sudo setcap cap_net_bind_service=+ep %s\n"
                   "or choose another port with --listen 127.0.0.1:8080 (the client is built for "
                   "port 80).\n",
                   argv[0]);
    }
    return 1;
  }
  const std::string where = listener.address() + ":" + std::to_string(listener.port());
  if (!server.start(std::move(listener), error)) {
    std::fprintf(stderr, "quillow-service: %s\n", error.c_str());
    return 1;
  }
  char settings[160];
  std::snprintf(settings, sizeof settings, "%s (%u threads, jobs kept %llds, %s)",
                passed ? " (socket from systemd)" : "", options.server.threads,
                static_cast<long long>(options.store.time_to_live.count()),
                store_description(options).c_str());
  std::string started = std::string("quillow-service ") + kServiceVersion +
                        " listening on http://" + where + settings;
  if (metrics_server) {
    started += ", metrics on http://" + options.metrics_listen->address + ":" +
               std::to_string(metrics_server->port()) + kMetricsPath;
  }
  announce(log, options.server.log_format, started);

  int received = 0;
  sigwait(&signals, &received);
  log.event(LogLevel::Info,
            std::string("quillow-service stopping (") + signal_name(received) + "), draining");
  const bool drained = drain(server, signals, options.drain_time, log);
  server.stop();
  if (metrics_server) metrics_server->stop();
  announce(log, options.server.log_format,
           std::string("quillow-service stopped (") + signal_name(received) + ")");
  return drained ? 0 : 1;
}
