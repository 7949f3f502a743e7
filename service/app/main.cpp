// quillow-service: parse the command line, start the service, and run until
// SIGINT or SIGTERM; then drain the requests in flight, or stop at once on a
// second signal. Exit status: 0 after a drain, 1 when it could not start or a
// second signal cut the drain, 2 for a bad command line.
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "service/app/service.h"
#include "service/app/service_options.h"
#include "service/log/service_log.h"
#include "service/version.h"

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

// Blocks of 1 MiB and more (uploads, a large image's pixels and its
// encoding) are mapped for themselves and unmapped when freed. By default
// glibc raises that threshold to 32 MiB as such blocks are freed, and then
// keeps them, and up to twice that of free memory, in each thread's arena:
// under a flood of the largest uploads some 80 MiB beyond the store and the
// memory budget stayed resident.
void hand_large_blocks_back() {
  constexpr int kMappedFromBytes = 1024 * 1024;
  mallopt(M_MMAP_THRESHOLD, kMappedFromBytes);
}

const char* signal_name(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

// Waits for the requests in flight, up to `limit`. False when a second
// signal came first.
bool drain(quillow::service::Service& server, const sigset_t& signals, std::chrono::seconds limit,
           const quillow::service::ServiceLog& log) {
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

  hand_large_blocks_back();
  sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  options.server.max_connections = fit_connection_limit(options.server.max_connections);
  const ServiceLog log(options.server.log, options.server.log_format);
  Service service(options);
  int bind_errno = 0;
  if (!service.start(error, bind_errno)) {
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
  announce(log, options.server.log_format, service.started_line());

  int received = 0;
  sigwait(&signals, &received);
  log.event(LogLevel::Info,
            std::string("quillow-service stopping (") + signal_name(received) + "), draining");
  const bool drained = drain(service, signals, options.drain_time, log);
  service.stop();
  announce(log, options.server.log_format,
           std::string("quillow-service stopped (") + signal_name(received) + ")");
  return drained ? 0 : 1;
}
