// Several instances against one: 64 clients at once for a bounded time
// against one quillow-service and against three behind nginx (deploy/'s
// site), each on the memory store and on Redis (deploy/'s settings). Prints
// requests per second, p50/p99, errors, the peak RSS of each process and the
// cores each kind of process kept busy, which shows where the limit is; then
// the ratio of three instances to one.
//
// The site and the instances use deploy/'s fixed ports, so the whole run
// moves into a private user and network namespace first.
//
// Usage: quillow_multi_instance_bench [seconds per configuration [threads per instance]]
// (default 5 s, the service's own default of one thread per core). With few
// threads per instance, one instance stands for a small machine and three
// show what more of them add while the host has cores to spare.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "load_generator.h"
#include "process_figures.h"
#include "support/nginx_server.h"
#include "support/private_network.h"
#include "support/redis_server.h"
#include "support/service_process.h"

namespace {

using quillow::bench::children_of;
using quillow::bench::cpu_seconds;
using quillow::bench::LoadFigures;
using quillow::bench::status_kib;
using quillow::testing::NginxServer;
using quillow::testing::RedisServer;
using quillow::testing::ServiceProcess;

constexpr unsigned kClients = 64;
constexpr unsigned kRounds = 3;
constexpr std::uint32_t kCorpusIcons = 64;
constexpr char kLoopback[] = "127.0.0.1";
constexpr std::uint16_t kInstancePorts[] = {8081, 8082, 8083};
constexpr std::uint16_t kNginxPort = 80;
constexpr std::uint16_t kRedisPort = 6379;
constexpr unsigned kNginxWorkers = 4;

// The processes of one kind (instances, Redis, nginx with its workers).
struct ProcessGroup {
  std::vector<pid_t> pids;
  double cpu() const {
    double total = 0;
    for (pid_t pid : pids) total += cpu_seconds(pid);
    return total;
  }
  double rss_mib() const {
    long total = 0;
    for (pid_t pid : pids) total += std::max(0L, status_kib(pid, "VmHWM:"));
    return static_cast<double>(total) / 1024.0;
  }
};

struct Configuration {
  const char* name;
  unsigned instances;
  bool redis;
};

struct Result {
  LoadFigures load;
  double instance_rss = 0, redis_rss = 0, nginx_rss = 0;
  double instance_cores = 0, redis_cores = 0, nginx_cores = 0, client_cores = 0;
};

Result measure(const Configuration& configuration, const std::vector<std::string>& uploads,
               double seconds, const std::string& threads) {
  std::unique_ptr<RedisServer> redis;
  if (configuration.redis) {
    redis = std::make_unique<RedisServer>(
        kRedisPort, std::vector<std::string>{QUILLOW_DEPLOY_DIR "/redis/quillow.conf"});
  }
  const std::string store =
      configuration.redis ? "redis://127.0.0.1:" + std::to_string(kRedisPort) : "memory";
  std::vector<std::unique_ptr<ServiceProcess>> instances;
  ProcessGroup instance_group, redis_group, nginx_group;
  for (unsigned i = 0; i < configuration.instances; ++i) {
    const std::string listen = std::string(kLoopback) + ":" + std::to_string(kInstancePorts[i]);
    std::vector<std::string> arguments{"--listen", listen, "--store", store, "--quiet"};
    // As deploy/'s unit does: nginx sends a job's downloads to its instance.
    if (configuration.redis)
      arguments.insert(arguments.end(), {"--job-id-prefix", std::to_string(kInstancePorts[i])});
    if (!threads.empty()) arguments.insert(arguments.end(), {"--threads", threads});
    instances.push_back(
        std::make_unique<ServiceProcess>(QUILLOW_SERVICE_EXECUTABLE, std::move(arguments)));
    instances.back()->wait_until_accepting(kLoopback, kInstancePorts[i]);
    instance_group.pids.push_back(instances.back()->pid());
  }
  if (redis) redis_group.pids.push_back(redis->pid());
  std::unique_ptr<NginxServer> nginx;
  std::string port = std::to_string(kInstancePorts[0]);
  if (configuration.instances > 1) {
    nginx = std::make_unique<NginxServer>(QUILLOW_DEPLOY_DIR "/nginx/quillow-instances.conf",
                                          kNginxPort, kNginxWorkers);
    port = std::to_string(kNginxPort);
  }
  if (nginx) {
    for (int attempt = 0; attempt < 50 && children_of(nginx->pid()).empty(); ++attempt)
      ::usleep(20'000);
    nginx_group.pids = children_of(nginx->pid());
    nginx_group.pids.push_back(nginx->pid());
  }

  const double instance_before = instance_group.cpu(), redis_before = redis_group.cpu(),
               nginx_before = nginx_group.cpu(), client_before = cpu_seconds(::getpid());
  Result result;
  result.load = quillow::bench::run_load(port, uploads, kClients, seconds);
  result.instance_cores = (instance_group.cpu() - instance_before) / seconds;
  result.redis_cores = (redis_group.cpu() - redis_before) / seconds;
  result.nginx_cores = (nginx_group.cpu() - nginx_before) / seconds;
  result.client_cores = (cpu_seconds(::getpid()) - client_before) / seconds;
  result.instance_rss = instance_group.rss_mib();
  result.redis_rss = redis_group.rss_mib();
  result.nginx_rss = nginx_group.rss_mib();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::string reason;
  if (!quillow::testing::enter_private_network(reason)) {
    std::fprintf(stderr, "cannot enter a private network namespace: %s\n", reason.c_str());
    return 1;
  }
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 5.0;
  const std::string threads = argc > 2 ? argv[2] : "";
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> uploads = quillow::bench::corpus_uploads(kCorpusIcons);
  const Configuration configurations[] = {
      {"1 instance, memory", 1, false},
      {"1 instance, Redis", 1, true},
      {"3 + nginx, memory", 3, false},
      {"3 + nginx, Redis", 3, true},
  };
  std::printf(
      "%u clients, %.0f s per configuration, median of %u rounds, %ld cores, %s threads per "
      "instance\n\n",
      kClients, seconds, kRounds, ::sysconf(_SC_NPROCESSORS_ONLN),
      threads.empty() ? "default" : threads.c_str());
  std::printf("%-20s %9s %8s %8s %7s | %26s | %30s\n", "", "req/s", "p50 ms", "p99 ms", "errors",
              "peak RSS MiB: inst redis nginx", "cores busy: inst redis nginx load");
  // Rounds interleave the configurations, so that other load on the
  // machine spreads over all of them; each row is its median round.
  std::vector<std::vector<Result>> rounds(std::size(configurations));
  for (unsigned round = 0; round < kRounds; ++round) {
    for (std::size_t c = 0; c < std::size(configurations); ++c)
      rounds[c].push_back(measure(configurations[c], uploads, seconds, threads));
  }
  std::vector<Result> results;
  for (std::size_t c = 0; c < std::size(configurations); ++c) {
    std::sort(rounds[c].begin(), rounds[c].end(), [](const Result& a, const Result& b) {
      return a.load.requests_per_second < b.load.requests_per_second;
    });
    const Result& result = rounds[c][kRounds / 2];
    std::printf("%-20s %9.0f %8.2f %8.2f %7llu | %14.1f %5.1f %5.1f | %16.2f %5.2f %5.2f %4.2f\n",
                configurations[c].name, result.load.requests_per_second, result.load.p50_ms,
                result.load.p99_ms, static_cast<unsigned long long>(result.load.errors),
                result.instance_rss, result.redis_rss, result.nginx_rss, result.instance_cores,
                result.redis_cores, result.nginx_cores, result.client_cores);
    results.push_back(result);
  }
  std::printf(
      "\n3 instances behind nginx against 1, both on Redis: %.2fx the requests per second\n",
      results[3].load.requests_per_second / results[1].load.requests_per_second);
  std::printf("3 on Redis behind nginx against 1 on memory: %.2fx\n",
              results[3].load.requests_per_second / results[0].load.requests_per_second);
  std::printf("3 on the memory store behind nginx: %llu errors (downloads on the wrong instance)\n",
              static_cast<unsigned long long>(results[2].load.errors));
  return results[0].load.errors == 0 && results[1].load.errors == 0 && results[3].load.errors == 0
             ? 0
             : 1;
}
