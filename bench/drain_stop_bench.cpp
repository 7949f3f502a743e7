// The service's stop on SIGTERM, hundreds of times under load: each round
// starts a real quillow-service, puts it under a few clients that upload
// icons and open connection after connection, sends SIGTERM a few
// milliseconds later (a different moment each round), and records how the
// service ended. A stop must drain and exit 0; an abort, another status or a
// service that does not end within its bound is counted and fails the run.
// This is how a stop racing the HTTP library's threads for the listening
// socket was found, about once in 150 stops.
//
// Usage: quillow_drain_stop_bench [stops] [service executable]
// (default 300 stops, at most 20 minutes; the service built beside it)
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/icon_corpus.h"
#include "support/raw_http.h"
#include "support/service_process.h"

namespace {

using namespace std::chrono_literals;
using quillow::testing::ServiceProcess;

constexpr int kClients = 6;
constexpr auto kLongestRun = std::chrono::minutes(20);
constexpr auto kStopLimit = 20s;  // past the drain time, so a drain that overruns shows as 1

std::string outcome_name(int status) {
  if (status == 0) return "drained, exit 0";
  if (status == 1) return "drain time over, exit 1";
  if (status == -1) return "did not end in time";
  if (status == 128 + SIGABRT) return "aborted (SIGABRT)";
  if (status > 128) return "killed by signal " + std::to_string(status - 128);
  return "exit " + std::to_string(status);
}

}  // namespace

int main(int argc, char** argv) {
  const int stops = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const std::string executable = argc > 2 ? argv[2] : QUILLOW_SERVICE_EXECUTABLE;
  std::vector<std::string> uploads;
  for (std::uint32_t index = 0; index < 20; ++index)
    uploads.push_back(
        quillow::testing::upload_request(quillow::bench::light_corpus_icon(index).bytes));

  std::mt19937 random(20261225);
  std::uniform_int_distribution<int> stop_after_ms(2, 60);
  std::map<int, int> outcomes;
  std::uint64_t requests = 0;
  const auto started = std::chrono::steady_clock::now();
  int round = 0;
  for (; round < stops && std::chrono::steady_clock::now() - started < kLongestRun; ++round) {
    ServiceProcess service(executable, {"--listen", "127.0.0.1:0", "--threads", "8", "--quiet"});
    const std::uint16_t port = service.listening_port();
    if (port == 0) {
      ++outcomes[-2];
      continue;
    }
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        // Until the service stops taking connections, bounded by the round.
        for (std::size_t n = 0; !stopping && n < 10000; ++n) {
          const std::string& request = c % 2 == 0 ? uploads[(n + c) % uploads.size()]
                                                  : quillow::testing::get_request("/healthz");
          if (quillow::testing::http_exchange(port, request).complete) ++answered;
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(stop_after_ms(random)));
    const int status = service.stop_with(SIGTERM, kStopLimit);
    stopping = true;
    for (std::thread& client : clients) client.join();
    requests += answered;
    ++outcomes[status];
    if (status != 0) std::printf("round %d: %s\n", round, outcome_name(status).c_str());
  }
  std::printf(
      "stops under load: %d (%d clients, 8 HTTP threads, SIGTERM 2-60 ms after start), "
      "%llu requests answered, %.0f s\n",
      round, kClients, static_cast<unsigned long long>(requests),
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  bool clean = true;
  for (const auto& [status, count] : outcomes) {
    std::printf("  %-28s %6d\n", status == -2 ? "did not start" : outcome_name(status).c_str(),
                count);
    if (status != 0) clean = false;
  }
  return clean ? 0 : 1;
}
