// Scale-out across simulated hosts: nginx on a front host, 1, 2 or 3
// instances on hosts of their own with 2 CPUs each, Redis on its own CPU,
// near or 1 ms away (2 ms round trip: each instance reaches it over a link
// of its own that a wirefilter delays), the clients on the CPUs left. For
// each configuration:
//   - whole conversions by the real client: many client processes at once,
//     each over its own folder of icons: files per second;
//   - the load generator's 64 clients: requests per second, p50/p99 of a
//     request and of a whole conversion (upload and every download), errors;
//   - one client alone: p50 of a whole conversion, which shows what the
//     round trips to Redis add;
//   - Redis's commands per conversion (INFO commandstats): all, the reads a
//     download makes when it misses the job's own instance, and the
//     uploads' transactions, the one round trip a client waits for;
//   - what crossed the network to and from Redis per conversion: bytes as
//     Redis counts them, frames as its host's interfaces do;
//   - the round trip from the instances to Redis, idle and under the
//     generator (TCP handshakes);
//   - the cores each host kept busy meanwhile, the delayed links' (their
//     filters forward every frame in user space), the client processes'
//     and, in the real clients' run, the whole machine's.
// Every configuration is measured in several rounds, the configurations
// taking turns (a fresh set of hosts each time), and each figure is the
// round with the median files/s: one run of one configuration moved by a
// fifth from run to run, with whatever else the machine did meanwhile.
// Then the ratios of 2 and 3 instances to 1, of the medians. Needs root
// (namespaces).
//
// Usage: quillow_hosts_scaling_bench [seconds [threads per instance [client processes
// [instance counts [rounds]]]]] (default 5 s, the service's default threads, 72 processes,
// "123", 3 rounds).
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_process.h"
#include "load_generator.h"
#include "process_figures.h"
#include "support/host_cluster.h"
#include "support/host_namespace.h"
#include "support/icon_batch.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using quillow::bench::children_of;
using quillow::bench::cpu_seconds;
using quillow::bench::LoadFigures;
using quillow::testing::ClusterLayout;
using quillow::testing::CpuPlan;
using quillow::testing::HostCluster;
using quillow::testing::HostScope;
using quillow::testing::TempDir;
using Clock = std::chrono::steady_clock;

constexpr unsigned kLoadClients = 64;
constexpr std::uint32_t kCorpusIcons = 64;
// Enough for each client process to run for seconds: with 60 a run at three
// instances lasted under a second, and the processes' start and the last
// one's tail were a good part of it.
constexpr int kIconsPerClientProcess = 240;
constexpr double kAloneSeconds = 2.0;

// The CPU seconds of each host's processes, in one order.
struct HostCpu {
  std::vector<double> instances;
  double redis = 0;
  double nginx = 0;
  double link = 0;  // the hub and filter that delay Redis's link, one CPU each
};

HostCpu host_cpu(const HostCluster& cluster) {
  HostCpu cpu;
  for (pid_t pid : cluster.instance_pids()) cpu.instances.push_back(cpu_seconds(pid));
  for (pid_t pid : cluster.redis_pids()) cpu.redis += cpu_seconds(pid);
  cpu.nginx = cpu_seconds(cluster.nginx_pid());
  for (pid_t worker : children_of(cluster.nginx_pid())) cpu.nginx += cpu_seconds(worker);
  for (pid_t helper : cluster.network.delay_pids()) cpu.link += cpu_seconds(helper);
  return cpu;
}

std::string cores_busy(const HostCpu& before, const HostCpu& after, double seconds) {
  std::string text;
  char figure[32];
  for (std::size_t i = 0; i < after.instances.size(); ++i) {
    std::snprintf(figure, sizeof figure, "%s%.2f", i == 0 ? "" : "+",
                  (after.instances[i] - before.instances[i]) / seconds);
    text += figure;
  }
  std::snprintf(figure, sizeof figure, " / %.2f / %.2f / %.2f",
                (after.redis - before.redis) / seconds, (after.nginx - before.nginx) / seconds,
                (after.link - before.link) / seconds);
  return text + figure;
}

double handshake_ms(const std::string& redis) {
  return quillow::testing::SimulatedNetwork::handshake_ms(redis, HostCluster::kRedisPort);
}

const std::string& redis_address(const HostCluster& cluster) {
  return HostCluster::store_address(*cluster.store_hosts().front());
}

// The round trip from the instances' hosts to Redis while nothing else
// runs: the best handshake of each, the worst of those.
double redis_round_trip_ms(HostCluster& cluster, unsigned instances) {
  double worst = 0;
  for (unsigned i = 0; i < instances; ++i) {
    HostScope on(cluster.instance_host(i).namespace_name);
    double best = 1e9;
    for (int n = 0; n < 20; ++n) {
      const double taken = handshake_ms(redis_address(cluster));
      if (taken >= 0) best = std::min(best, taken);
    }
    worst = std::max(worst, best);
  }
  return worst;
}

// Handshakes from every instance's host to Redis every 20 ms while the load
// runs, for the round trip under load: the link's filters and Redis's CPU
// are busiest then.
class LoadedRoundTrips {
 public:
  LoadedRoundTrips(HostCluster& cluster, unsigned instances, std::string cpus, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds + 30));
    for (unsigned i = 0; i < instances; ++i) {
      probes.emplace_back([this, &cluster, i, cpus, deadline] {
        HostScope on(cluster.instance_host(i).namespace_name, cpus);
        std::vector<double> own;
        while (!stopping.load() && Clock::now() < deadline) {
          const double taken = handshake_ms(redis_address(cluster));
          if (taken >= 0) own.push_back(taken);
          std::this_thread::sleep_for(20ms);
        }
        std::lock_guard lock(mutex);
        taken_ms.insert(taken_ms.end(), own.begin(), own.end());
      });
    }
  }
  // p50 and p99 of every handshake, once the load is done.
  std::pair<double, double> stop() {
    stopping.store(true);
    for (std::thread& probe : probes) probe.join();
    probes.clear();
    if (taken_ms.empty()) return {0, 0};
    std::sort(taken_ms.begin(), taken_ms.end());
    return {taken_ms[taken_ms.size() / 2], taken_ms[taken_ms.size() * 99 / 100]};
  }
  ~LoadedRoundTrips() {
    if (!probes.empty()) stop();
  }

 private:
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::vector<double> taken_ms;
  std::vector<std::thread> probes;
};

// CPU seconds the whole machine has been busy, every CPU and process
// (this run's and anyone else's) and the kernel's interrupt work.
double machine_busy_seconds() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                     steal = 0;
  stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
  return static_cast<double>(user + nice + system + irq + softirq + steal) /
         static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// What crossed the network to and from Redis per conversion: bytes as Redis
// counts them, frames as its host's interfaces do.
struct Traffic {
  double kib_in = 0;
  double kib_out = 0;
  double frames_in = 0;
  double frames_out = 0;
};

Traffic traffic_per(const HostCluster::Traffic& before, const HostCluster::Traffic& after,
                    double conversions) {
  Traffic traffic;
  if (conversions <= 0) return traffic;
  traffic.kib_in = static_cast<double>(after.bytes_in - before.bytes_in) / 1024 / conversions;
  traffic.kib_out = static_cast<double>(after.bytes_out - before.bytes_out) / 1024 / conversions;
  traffic.frames_in = static_cast<double>(after.frames_in - before.frames_in) / conversions;
  traffic.frames_out = static_cast<double>(after.frames_out - before.frames_out) / conversions;
  return traffic;
}

std::string traffic_text(const Traffic& traffic) {
  char text[96];
  std::snprintf(text, sizeof text, "%.1f / %.1f KiB, %.1f / %.1f frames", traffic.kib_in,
                traffic.kib_out, traffic.frames_in, traffic.frames_out);
  return text;
}

struct ClientFigures {
  double files_per_second = 0;
  int failed = 0;
  std::string cores;
  double client_cores = 0;  // the client processes' own, on the front host's load CPUs
  // Every CPU's: beyond the hosts' and the clients', the kernel's network
  // work and whatever else runs on the machine, which a run of three
  // instances, on nearly every CPU, feels most.
  double machine_cores = 0;
  Traffic traffic;  // per file
};

// CPU seconds of the child processes reaped so far: during the real
// clients' run, those clients alone.
double reaped_children_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// `processes` real clients at once on the front host, each converting its
// own folder of the batch.
ClientFigures run_real_clients(HostCluster& cluster, unsigned processes,
                               const quillow::testing::IconBatch& batch) {
  std::vector<std::unique_ptr<TempDir>> folders;
  for (unsigned p = 0; p < processes; ++p) {
    folders.push_back(std::make_unique<TempDir>());
    int written = 0;
    for (const auto& [name, bytes] : batch.icons) {
      if (written++ == kIconsPerClientProcess) break;
      folders.back()->write_file("icons/" + name, bytes);
    }
  }
  std::vector<int> failed(processes, 0);
  std::vector<std::thread> threads;
  const HostCpu before = host_cpu(cluster);
  const HostCluster::Traffic traffic_before = cluster.redis_traffic();
  const double clients_before = reaped_children_cpu_seconds();
  const double machine_before = machine_busy_seconds();
  const auto start = Clock::now();
  for (unsigned p = 0; p < processes; ++p) {
    threads.emplace_back([&, p] {
      HostScope on(cluster.front().namespace_name, cluster.load_cpus());
      quillow::testing::ClientRun run =
          quillow::testing::run_client({{"icons/*.ico"}, "", folders[p]->path(), std::nullopt, {}});
      failed[p] = run.timed_out ? kIconsPerClientProcess : run.exit_status;
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ClientFigures figures;
  for (int count : failed) figures.failed += count;
  figures.files_per_second = processes * kIconsPerClientProcess / seconds;
  figures.cores = cores_busy(before, host_cpu(cluster), seconds);
  figures.client_cores = (reaped_children_cpu_seconds() - clients_before) / seconds;
  figures.machine_cores = (machine_busy_seconds() - machine_before) / seconds;
  figures.traffic =
      traffic_per(traffic_before, cluster.redis_traffic(), processes * kIconsPerClientProcess);
  return figures;
}

struct RedisCalls {
  double all = 0;
  double reads = 0;         // those a download makes that misses the job's own instance
  double transactions = 0;  // uploads' MULTI/EXEC, the one round trip a client waits for
};

RedisCalls redis_calls_per_conversion(const std::map<std::string, long long>& before,
                                      const std::map<std::string, long long>& after,
                                      const LoadFigures& figures) {
  RedisCalls calls;
  if (figures.conversions == 0) return calls;
  for (const auto& [command, count] : after) {
    if (command == "info") continue;  // this bench's own
    const auto earlier = before.find(command);
    const double made =
        static_cast<double>(count - (earlier == before.end() ? 0 : earlier->second));
    calls.all += made;
    if (command == "get" || command == "mget" || command == "exists") calls.reads += made;
    if (command == "exec") calls.transactions += made;
  }
  calls.all /= static_cast<double>(figures.conversions);
  calls.reads /= static_cast<double>(figures.conversions);
  calls.transactions /= static_cast<double>(figures.conversions);
  return calls;
}

LoadFigures run_generator(HostCluster& cluster, const std::vector<std::string>& uploads,
                          unsigned clients, double seconds, std::string* cores,
                          LoadedRoundTrips* round_trips = nullptr,
                          std::pair<double, double>* loaded_rtt = nullptr) {
  const HostCpu before = host_cpu(cluster);
  const auto start = Clock::now();
  LoadFigures figures;
  {
    HostScope on(cluster.front().namespace_name, cluster.load_cpus());
    figures = quillow::bench::run_load("80", uploads, clients, seconds);
  }
  if (round_trips) *loaded_rtt = round_trips->stop();
  if (cores) {
    *cores = cores_busy(before, host_cpu(cluster),
                        std::chrono::duration<double>(Clock::now() - start).count());
  }
  return figures;
}

// One configuration's figures in one round.
struct Round {
  double rtt = 0;
  std::pair<double, double> loaded_rtt;  // p50, p99 of handshakes under the generator
  ClientFigures clients;
  LoadFigures alone;
  RedisCalls per_conversion;
  LoadFigures loaded;
  std::string generator_cores;
  RedisCalls loaded_calls;
  Traffic loaded_traffic;  // per conversion
};

Round measure(const ClusterLayout& layout, const std::vector<std::string>& uploads,
              unsigned processes, double seconds, const quillow::testing::IconBatch& batch) {
  HostCluster cluster(layout);
  Round round;
  round.rtt = redis_round_trip_ms(cluster, layout.instances);
  const std::map<std::string, long long> calls_before = cluster.redis_command_calls();
  round.alone = run_generator(cluster, uploads, 1, kAloneSeconds, nullptr);
  round.per_conversion =
      redis_calls_per_conversion(calls_before, cluster.redis_command_calls(), round.alone);
  const std::map<std::string, long long> loaded_before = cluster.redis_command_calls();
  const HostCluster::Traffic traffic_before = cluster.redis_traffic();
  LoadedRoundTrips round_trips(cluster, layout.instances, cluster.load_cpus(), seconds);
  round.loaded = run_generator(cluster, uploads, kLoadClients, seconds, &round.generator_cores,
                               &round_trips, &round.loaded_rtt);
  round.loaded_traffic = traffic_per(traffic_before, cluster.redis_traffic(),
                                     static_cast<double>(round.loaded.conversions));
  round.loaded_calls =
      redis_calls_per_conversion(loaded_before, cluster.redis_command_calls(), round.loaded);
  round.clients = run_real_clients(cluster, processes, batch);
  return round;
}

double median(std::vector<double> figures) {
  std::sort(figures.begin(), figures.end());
  return figures[figures.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (std::string reason = quillow::testing::SimulatedNetwork::why_unavailable(); !reason.empty()) {
    std::printf("skipped: %s\n", reason.c_str());
    return 0;
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 0;
  // The real client converts one file at a time, so its processes convert
  // at most as many files at once: files/s is at most processes / time per
  // file. With Redis 1 ms away each file waits a round trip more, and 36
  // processes left three instances a quarter idle; enough processes keep
  // every configuration's instances busy, so that files/s tells what they
  // can convert (the one client alone tells the time per file).
  const unsigned processes = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 72;
  // Only the configurations asked for, such as "2" or "13" (default all).
  const std::string only = argc > 4 ? argv[4] : "123";
  const unsigned rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
  const std::vector<std::string> uploads = quillow::bench::corpus_uploads(kCorpusIcons);
  const quillow::testing::IconBatch batch =
      quillow::testing::make_icon_batch(kIconsPerClientProcess);

  double load_average[3] = {};
  ::getloadavg(load_average, 3);
  std::printf(
      "%ld CPUs, load average %.1f at the start; %s threads per instance, %u client "
      "processes x %d icons, %u generator clients x %.0f s, %u rounds\n\n",
      ::sysconf(_SC_NPROCESSORS_ONLN), load_average[0],
      threads == 0 ? "default" : std::to_string(threads).c_str(), processes, kIconsPerClientProcess,
      kLoadClients, seconds, rounds);
  std::map<std::pair<unsigned, int>, std::vector<Round>> measured;  // by instances, delay
  for (unsigned round = 0; round < rounds; ++round) {
    for (int delay_ms : {0, 1}) {
      for (unsigned instances : {1u, 2u, 3u}) {
        if (only.find(static_cast<char>('0' + instances)) == std::string::npos) continue;
        ClusterLayout layout{QUILLOW_SERVICE_EXECUTABLE,
                             QUILLOW_DEPLOY_DIR,
                             instances,
                             false,
                             std::chrono::milliseconds(delay_ms),
                             2,
                             {}};
        if (threads > 0) layout.instance_arguments = {"--threads", std::to_string(threads)};
        measured[{instances, delay_ms}].push_back(
            measure(layout, uploads, processes, seconds, batch));
        std::fprintf(stderr, "round %u: %u instances, Redis %s: %.0f files/s\n", round + 1,
                     instances, delay_ms == 0 ? "near" : "1 ms away",
                     measured[{instances, delay_ms}].back().clients.files_per_second);
      }
    }
  }
  std::printf(
      "| instances | Redis | RTT ms: idle; loaded p50 / p99 | client files/s (each round) | failed "
      "| cores busy (instances "
      "/ "
      "Redis / nginx / delayed link / clients / whole machine) | req/s | p50 ms | p99 ms | "
      "conversion p50/p99 ms | "
      "errors | cores "
      "busy | one client: conversion p50 ms | Redis commands per conversion: one client "
      "(reads, EXEC) / loaded reads "
      "| to / from Redis per file: real clients; generator "
      "|\n|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::map<std::pair<unsigned, int>, std::pair<double, double>> medians;  // files/s, req/s
  for (int delay_ms : {0, 1}) {
    for (unsigned instances : {1u, 2u, 3u}) {
      const std::pair<unsigned, int> config{instances, delay_ms};
      if (!measured.contains(config)) continue;
      const std::vector<Round>& runs = measured[config];
      std::vector<double> files, requests;
      std::string each;
      for (const Round& run : runs) {
        files.push_back(run.clients.files_per_second);
        requests.push_back(run.loaded.requests_per_second);
        each += (each.empty() ? "" : ", ") + std::to_string(std::lround(files.back()));
      }
      medians[config] = {median(files), median(requests)};
      // The row of the round whose files/s is the median, whole.
      const Round& row = *std::find_if(runs.begin(), runs.end(), [&](const Round& run) {
        return run.clients.files_per_second == medians[config].first;
      });
      std::printf(
          "| %u | %s | %.2f; %.2f / %.2f | %.0f (%s) | %d | %s / %.2f / %.1f | %.0f | %.2f | %.1f "
          "| %.1f / %.1f "
          "| %llu "
          "| "
          "%s | %.2f | %.1f (%.2f, %.2f) / %.2f | %s; %s |\n",
          instances, delay_ms == 0 ? "near" : "1 ms away", row.rtt, row.loaded_rtt.first,
          row.loaded_rtt.second, row.clients.files_per_second, each.c_str(), row.clients.failed,
          row.clients.cores.c_str(), row.clients.client_cores, row.clients.machine_cores,
          row.loaded.requests_per_second, row.loaded.p50_ms, row.loaded.p99_ms,
          row.loaded.conversion_p50_ms, row.loaded.conversion_p99_ms,
          static_cast<unsigned long long>(row.loaded.errors), row.generator_cores.c_str(),
          row.alone.conversion_p50_ms, row.per_conversion.all, row.per_conversion.reads,
          row.per_conversion.transactions, row.loaded_calls.reads,
          traffic_text(row.clients.traffic).c_str(), traffic_text(row.loaded_traffic).c_str());
    }
  }
  std::printf("\n");
  for (int delay_ms : {0, 1}) {
    if (!medians.contains({1, delay_ms})) continue;
    const auto one = medians[{1, delay_ms}];
    for (unsigned instances : {2u, 3u}) {
      if (!medians.contains({instances, delay_ms})) continue;
      const auto more = medians[{instances, delay_ms}];
      std::printf(
          "Redis %s: %u instances against 1: %.2fx the client's files/s, %.2fx the "
          "requests/s (medians)\n",
          delay_ms == 0 ? "near" : "1 ms away", instances, more.first / one.first,
          more.second / one.second);
    }
  }
  ::getloadavg(load_average, 3);
  std::printf("load average %.1f at the end\n", load_average[0]);
  return 0;
}
