// The service under load: 32 clients at once, each uploading an icon and
// downloading its images, for a bounded time, through the client's own
// transport (fresh connection per request, one recv per header byte). The
// peer is the same service with a single client in the same run. Prints
// requests per second, p50/p99 latency, errors (must be 0) and the service's
// peak RSS against its store cap.
//
// Usage: quillow_service_load_bench [seconds [store MiB]] (default 10 s, 64 MiB)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "convert/conversion_reply.h"
#include "convert/download_request.h"
#include "http/service_client.h"
#include "icon_corpus.h"

extern char** environ;

namespace {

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
  const char* argv[] = {
      QUILLOW_SERVICE_EXECUTABLE, "--listen", "127.0.0.1:0", "--quiet", "--store-bytes",
      store_bytes.c_str(),        nullptr};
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

long peak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

struct ClientTally {
  std::vector<double> latencies_us;
  std::uint64_t errors = 0;
};

std::unique_ptr<quillow::HttpResponse> timed_exchange(quillow::ServiceClient& client,
                                                      const std::string& request,
                                                      ClientTally& tally) {
  std::unique_ptr<quillow::HttpResponse> response;
  auto started = SteadyClock::now();
  client.open_connection();
  client.send_request(request.data(), static_cast<std::int32_t>(request.size()), response);
  client.sock.close();
  tally.latencies_us.push_back(
      std::chrono::duration<double, std::micro>(SteadyClock::now() - started).count());
  return response;
}

// Upload, then every image, until the deadline; failures are counted, not fatal.
void run_client(const std::string& port, const std::vector<std::string>& uploads, unsigned seed,
                SteadyClock::time_point deadline, ClientTally& tally) {
  quillow::ServiceClient client("127.0.0.1", port);
  for (std::size_t n = seed; SteadyClock::now() < deadline; ++n) {
    try {
      auto reply = timed_exchange(client, uploads[n % uploads.size()], tally);
      if (reply->status_code != "200") throw "upload status";
      std::string jobid;
      std::vector<quillow::IconEntry> entries;
      quillow::read_conversion_reply(reply->body_text(), jobid, entries);
      if (entries.empty()) throw "no images";
      for (const quillow::IconEntry& entry : entries) {
        auto image =
            timed_exchange(client, quillow::build_download_request(entry.index, jobid), tally);
        if (image->status_code != "200" || image->body_length < 8 || image->body[1] != 'P')
          throw "download";
      }
    } catch (const char*) {
      client.sock.close();
      ++tally.errors;
    }
  }
}

struct Figures {
  double requests_per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  std::uint64_t requests = 0;
  std::uint64_t errors = 0;
};

Figures run_phase(const std::string& port, const std::vector<std::string>& uploads,
                  unsigned clients, double seconds) {
  std::vector<ClientTally> tallies(clients);
  std::vector<std::thread> threads;
  auto started = SteadyClock::now();
  auto deadline = started + std::chrono::duration_cast<SteadyClock::duration>(
                                std::chrono::duration<double>(seconds));
  for (unsigned c = 0; c < clients; ++c) {
    threads.emplace_back(run_client, port, std::cref(uploads), c * 7, deadline,
                         std::ref(tallies[c]));
  }
  for (std::thread& thread : threads) thread.join();
  double elapsed = std::chrono::duration<double>(SteadyClock::now() - started).count();
  std::vector<double> latencies;
  Figures figures;
  for (const ClientTally& tally : tallies) {
    latencies.insert(latencies.end(), tally.latencies_us.begin(), tally.latencies_us.end());
    figures.errors += tally.errors;
  }
  std::sort(latencies.begin(), latencies.end());
  figures.requests = latencies.size();
  if (!latencies.empty()) {
    figures.requests_per_second = static_cast<double>(latencies.size()) / elapsed;
    figures.p50_ms = latencies[latencies.size() / 2] / 1e3;
    figures.p99_ms = latencies[latencies.size() * 99 / 100] / 1e3;
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;
  const std::uint64_t store_mib =
      argc > 2 ? std::max(1ull, std::strtoull(argv[2], nullptr, 10)) : kDefaultStoreMiB;
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> uploads;
  for (std::uint32_t index = 0; index < kCorpusIcons; ++index) {
    quillow::bench::CorpusIcon icon = quillow::bench::corpus_icon(index);
    quillow::ServiceClient client("127.0.0.1", "0");
    client.input_path = "C:\\icons\\icon_" + std::to_string(index) + ".ico";
    std::string header_block, part_head, part_tail;
    client.build_upload_request(static_cast<std::uint32_t>(icon.bytes.size()), header_block,
                                part_head, part_tail);
    uploads.push_back(header_block + part_head + icon.bytes + part_tail);
  }
  Service service = start_service(std::to_string(store_mib) + "M");
  if (service.pid < 0 || service.port.empty()) {
    std::fprintf(stderr, "quillow-service did not start\n");
    return 1;
  }
  Figures single = run_phase(service.port, uploads, 1, seconds / 4);
  Figures loaded = run_phase(service.port, uploads, kClients, seconds);
  long rss_kib = peak_rss_kib(service.pid);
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
  std::printf("%-24s %12llu %12llu\n", "errors", static_cast<unsigned long long>(single.errors),
              static_cast<unsigned long long>(loaded.errors));
  std::printf("service peak RSS %.1f MiB, store cap %llu MiB: %.2fx the cap\n", rss_kib / 1024.0,
              static_cast<unsigned long long>(store_mib),
              rss_kib / 1024.0 / static_cast<double>(store_mib));
  return loaded.errors == 0 && single.errors == 0 ? 0 : 1;
}
