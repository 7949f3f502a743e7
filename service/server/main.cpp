// quillow-service: parse the command line, start the store, the encoders and
// the HTTP server, and run until SIGINT or SIGTERM.
#include <pthread.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "quillow_settings.h"
#include "service/server/encoder_pool.h"
#include "service/server/http_server.h"
#include "service/server/routes.h"
#include "service/server/service_options.h"
#include "service/store/memory_job_store.h"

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
  constexpr rlim_t kReservedDescriptors = 64;  // listener, epoll, logs, pipes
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
    std::printf("quillow-service %s\n", quillow::kVersion);
    return 0;
  }

  sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  options.server.max_connections = fit_connection_limit(options.server.max_connections);
  MemoryJobStore store(options.store);
  EncoderPool encoders(options.encoder_threads);
  Routes routes(store, encoders, RouteLimits{options.server.max_request_bytes});
  HttpServer server(options.server, routes);
  int bind_errno = 0;
  if (!server.start(error, bind_errno)) {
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
  std::printf(
      "quillow-service %s listening on http://%s:%u (%u threads, jobs kept %llds, store %lld "
      "bytes)\n",
      quillow::kVersion, options.server.address.c_str(), static_cast<unsigned>(server.port()),
      options.server.threads, static_cast<long long>(options.store.time_to_live.count()),
      static_cast<long long>(options.store.capacity_bytes));
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  server.stop();
  std::printf("quillow-service stopped (%s)\n", received == SIGINT ? "SIGINT" : "SIGTERM");
  return 0;
}
