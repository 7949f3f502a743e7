// quillow-service scaled out over simulated hosts, as deploy/ sets it up:
// nginx with deploy/'s site on a front host (the client and the load
// generator run there too, so the client's 127.0.0.1:80 is nginx), one to
// three instances on hosts of their own, a Redis primary with deploy/'s
// settings and, with Sentinel, a replica and three Sentinels (deploy/'s
// sentinel.conf). Each host's processes are pinned to CPUs of their own.
// Everything stops and goes when the owner goes. Linux, as root.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/host_namespace.h"
#include "support/nginx_server.h"
#include "support/redis_server.h"
#include "support/service_process.h"
#include "support/simulated_network.h"
#include "support/temp_dir.h"

namespace quillow::testing {

struct ClusterLayout {
  std::string service_executable;
  std::string deploy_dir;
  unsigned instances = 3;
  bool sentinel = false;
  // Between every instance and the store, one way: each instance host then
  // reaches the store hosts over a storage network, through a delayed link
  // of its own, while nginx reaches it undelayed.
  std::chrono::milliseconds redis_delay{0};
  unsigned nginx_workers = 0;                   // 0: one process, no workers
  std::vector<std::string> instance_arguments;  // beyond --listen and --store
};

// Which CPUs each kind of host runs on (wrapped on smaller machines).
struct CpuPlan {
  static std::string redis(unsigned which) { return cpu_list(which, 1); }
  // The filters that delay the instances' links to the store, each of which
  // forwards every frame of its link: the CPU of the replica's host (idle
  // without Sentinel) and the first of the load's, which the load then
  // leaves to them (beside Redis, the link and Redis took turns).
  static std::string link_filters() { return cpu_list(1, 1) + "," + cpu_list(10, 1); }
  static std::string front() { return cpu_list(2, 2); }
  static std::string instance(unsigned which) { return cpu_list(4 + 2 * which, 2); }
  static std::string load(bool link_delayed) {
    return link_delayed ? cpu_list(11, 4) : cpu_list(10, 5);
  }
};

class HostCluster {
 public:
  // Throws std::runtime_error when a part does not come up.
  explicit HostCluster(ClusterLayout layout);
  ~HostCluster();

  static constexpr std::uint16_t kInstancePort = 8081;
  static constexpr std::uint16_t kRedisPort = 6379;
  static constexpr std::uint16_t kSentinelPort = 26379;
  static constexpr std::uint16_t kFrontPort = 80;

  SimulatedNetwork network;
  const SimulatedHost& front() const { return network.host("front"); }
  // Where the clients and the load generator run, on the front host.
  std::string load_cpus() const { return CpuPlan::load(layout.redis_delay.count() > 0); }
  const SimulatedHost& instance_host(unsigned which) const;
  // Every host with a Redis or a Sentinel on it.
  std::vector<const SimulatedHost*> store_hosts() const;
  // Where the instances reach a store host: on the storage network when
  // there is one.
  static const std::string& store_address(const SimulatedHost& host);
  std::string store_url() const;

  ServiceProcess& instance(unsigned which) { return *instances.at(which); }
  // The status of GET `target` asked of an instance on its own host (0 when
  // nothing answered).
  int instance_status(unsigned which, const std::string& target);

  // SIGKILL to the Redis primary; with Sentinel, the address the Sentinels
  // name next is the replica's.
  void kill_primary();
  // How often the Redis primary has run each command since it started.
  std::map<std::string, long long> redis_command_calls();
  // What has crossed the network to and from the Redis primary since it
  // started: the bytes of commands and replies as Redis counts them, and
  // the frames its host's interfaces carried (each crosses a delayed link).
  struct Traffic {
    long long bytes_in = 0;
    long long bytes_out = 0;
    long long frames_in = 0;
    long long frames_out = 0;
  };
  Traffic redis_traffic();
  // What the first reachable Sentinel names as the primary ("ADDR PORT").
  std::string primary_named_by_sentinels();
  // Every process of a kind, for their CPU time and memory.
  std::vector<pid_t> instance_pids() const;
  std::vector<pid_t> redis_pids() const;
  pid_t nginx_pid() const { return nginx ? nginx->pid() : -1; }

 private:
  void start_redis();
  void start_sentinels();
  void wait_for_sentinels_to_agree();
  void start_instances();
  void start_nginx();
  std::string redis_cli(const SimulatedHost& host, std::uint16_t port,
                        const std::vector<std::string>& command);

  ClusterLayout layout;
  TempDir files;
  std::unique_ptr<RedisServer> primary;
  std::unique_ptr<RedisServer> replica;
  std::vector<std::unique_ptr<ServiceProcess>> sentinels;
  std::vector<std::unique_ptr<ServiceProcess>> instances;
  std::unique_ptr<NginxServer> nginx;
};

}  // namespace quillow::testing
