// The service under load: 32 clients at once, each uploading an icon and
// downloading its images, for a bounded time, through the client's own
// transport (fresh connection per request). The peer is the same service
// with a single client in the same run. Prints requests per second, p50/p99
// latency, errors (other than uploads turned away with 503: the clients
// share one address, whose share of the workers is kept to; must be 0) and
// the service's peak RSS against its store cap.
//
// Usage: quillow_service_load_bench [seconds [store MiB]] (default 10 s, 64 MiB)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "load_generator.h"
#include "process_figures.h"

extern char** environ;

namespace {

using quillow::bench::LoadFigures;
using SteadyClock = std::chrono::steady_clock;

constexpr unsigned kClients = 32;
constexpr std::uint32_t kCorpusIcons = 64;
constexpr std::uint64_t kDefaultStoreMiB = 64;

struct Service {
  pid_t pid = -1;
  std::string port;
};

// Starts quillow-service on a free port and reads the port from its start line.
Service start_service(const std::string& store_bytes) {
  Service service;
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return service;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  // No minimum residency: at this rate young jobs would fill the small store
  // and turn uploads away, where this bench measures throughput and memory
  // while the store evicts.
  const char* argv[] = {
      QUILLOW_SERVICE_EXECUTABLE, "--listen",        "127.0.0.1:0", "--quiet", "--store-bytes",
      store_bytes.c_str(),        "--min-residency", "0",           nullptr};
  if (posix_spawn(&service.pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0)
    service.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  std::string line;
  const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
  while (!line.ends_with('\n') && SteadyClock::now() < deadline) {
    pollfd ready{pipe_ends[0], POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    char byte = 0;
    if (::read(pipe_ends[0], &byte, 1) != 1) break;
    line.push_back(byte);
  }
  ::close(pipe_ends[0]);
  std::smatch match;
  if (std::regex_search(line, match, std::regex(R"(127\.0\.0\.1:(\d+))"))) service.port = match[1];
  return service;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;
  const std::uint64_t store_mib =
      argc > 2 ? std::max(1ull, std::strtoull(argv[2], nullptr, 10)) : kDefaultStoreMiB;
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> uploads = quillow::bench::corpus_uploads(kCorpusIcons);
  Service service = start_service(std::to_string(store_mib) + "M");
  if (service.pid < 0 || service.port.empty()) {
    std::fprintf(stderr, "quillow-service did not start\n");
    return 1;
  }
  LoadFigures single = quillow::bench::run_load(service.port, uploads, 1, seconds / 4);
  LoadFigures loaded = quillow::bench::run_load(service.port, uploads, kClients, seconds);
  long rss_kib = quillow::bench::status_kib(service.pid, "VmHWM:");
  ::kill(service.pid, SIGTERM);
  ::waitpid(service.pid, nullptr, 0);

  std::printf("%-24s %12s %12s %8s\n", "", "1 client", "32 clients", "ratio");
  std::printf("%-24s %12.0f %12.0f %7.2fx\n", "requests per second", single.requests_per_second,
              loaded.requests_per_second, loaded.requests_per_second / single.requests_per_second);
  std::printf("%-24s %12.2f %12.2f %7.2fx\n", "p50 latency (ms)", single.p50_ms, loaded.p50_ms,
              loaded.p50_ms / single.p50_ms);
  std::printf("%-24s %12.2f %12.2f %7.2fx\n", "p99 latency (ms)", single.p99_ms, loaded.p99_ms,
              loaded.p99_ms / single.p99_ms);
  std::printf("%-24s %12llu %12llu\n", "requests", static_cast<unsigned long long>(single.requests),
              static_cast<unsigned long long>(loaded.requests));
  std::printf("%-24s %12llu %12llu\n", "503 busy (one address)",
              static_cast<unsigned long long>(single.turned_away),
              static_cast<unsigned long long>(loaded.turned_away));
  std::printf("%-24s %12llu %12llu\n", "other errors",
              static_cast<unsigned long long>(single.errors - single.turned_away),
              static_cast<unsigned long long>(loaded.errors - loaded.turned_away));
  std::printf("service peak RSS %.1f MiB, store cap %llu MiB: %.2fx the cap\n", rss_kib / 1024.0,
              static_cast<unsigned long long>(store_mib),
              rss_kib / 1024.0 / static_cast<double>(store_mib));
  return loaded.errors == loaded.turned_away && single.errors == single.turned_away ? 0 : 1;
}
