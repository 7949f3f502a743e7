#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/host_cluster.h"
#include "support/host_namespace.h"
#include "support/raw_http.h"
#include "support/redis_command_calls.h"
#include "support/wait_until.h"

namespace quillow::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kMasterName[] = "quillow";
constexpr unsigned kSentinels = 3;
// The port deploy/'s files give the first instance and, on one host, the rest.
constexpr unsigned kDeployFirstPort = 8081;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) throw std::runtime_error("cannot read " + path);
  return text.str();
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string instance_name(unsigned which) {
  std::string name(1, 'i');
  name += std::to_string(which);
  return name;
}

}  // namespace

HostCluster::HostCluster(ClusterLayout cluster_layout) : layout(std::move(cluster_layout)) {
  const SimulatedHost& front_host = network.add_host("front");
  // The client and the load generator open a connection per request, all to
  // nginx's one address and port, and close it first: each leaves a port in
  // TIME_WAIT, and with the default range the kernel's search for a free
  // port became a good part of the clients' CPU. A load-generating host
  // takes the whole range.
  run_tool({"ip", "netns", "exec", front_host.namespace_name, "sysctl", "-q", "-w",
            "net.ipv4.ip_local_port_range=1024 65535"});
  network.add_host("redis1");
  if (layout.sentinel) {
    network.add_host("redis2");
    network.add_host("watch");  // the third Sentinel's
  }
  for (unsigned i = 0; i < layout.instances; ++i) network.add_host(instance_name(i));
  if (layout.redis_delay.count() > 0) {
    // A link of its own for each instance: one delayed link for all of them
    // carried every frame to and from the store through one filter, which
    // then capped what three instances could do.
    for (const SimulatedHost* host : store_hosts()) network.join_storage(*host);
    for (unsigned i = 0; i < layout.instances; ++i)
      network.join_storage(instance_host(i), layout.redis_delay, CpuPlan::link_filters());
  }
  start_redis();
  if (layout.sentinel) start_sentinels();
  start_instances();
  start_nginx();
}

HostCluster::~HostCluster() {
  // Clients before servers, so that nothing logs an outage on the way out.
  nginx.reset();
  instances.clear();
  sentinels.clear();
  replica.reset();
  primary.reset();
}

const SimulatedHost& HostCluster::instance_host(unsigned which) const {
  return network.host(instance_name(which));
}

std::vector<const SimulatedHost*> HostCluster::store_hosts() const {
  std::vector<const SimulatedHost*> hosts{&network.host("redis1")};
  if (layout.sentinel) {
    hosts.push_back(&network.host("redis2"));
    hosts.push_back(&network.host("watch"));
  }
  return hosts;
}

const std::string& HostCluster::store_address(const SimulatedHost& host) {
  return host.storage_address.empty() ? host.address : host.storage_address;
}

std::string HostCluster::store_url() const {
  if (!layout.sentinel)
    return "redis://" + store_address(network.host("redis1")) + ":" + std::to_string(kRedisPort);
  std::string sentinels_list;
  for (const SimulatedHost* host : store_hosts())
    sentinels_list += (sentinels_list.empty() ? "" : ",") + store_address(*host) + ":" +
                      std::to_string(kSentinelPort);
  return "redis-sentinel://" + sentinels_list + "/" + kMasterName;
}

void HostCluster::start_redis() {
  // A copy each: after a failover the Sentinels make the servers rewrite
  // their configuration file.
  const std::string deployed = read_text(layout.deploy_dir + "/redis/quillow.conf");
  const std::string settings = files.write_file("primary/quillow.conf", deployed).string();
  const std::string replica_settings = files.write_file("replica/quillow.conf", deployed).string();
  // deploy/'s settings keep Redis to loopback; here the instances are on
  // other hosts of a private network.
  const std::vector<std::string> across_hosts{settings, "--protected-mode", "no"};
  const SimulatedHost& first = network.host("redis1");
  {
    HostScope on(first.namespace_name, CpuPlan::redis(0));
    primary = std::make_unique<RedisServer>(kRedisPort, across_hosts, store_address(first));
  }
  if (!layout.sentinel) return;
  const SimulatedHost& second = network.host("redis2");
  HostScope on(second.namespace_name, CpuPlan::redis(1));
  replica = std::make_unique<RedisServer>(
      kRedisPort,
      std::vector<std::string>{replica_settings, "--protected-mode", "no", "--replicaof",
                               store_address(first), std::to_string(kRedisPort)},
      store_address(second));
}

void HostCluster::start_sentinels() {
  std::string config = read_text(layout.deploy_dir + "/redis/sentinel.conf");
  replace_all(
      config, std::string("monitor ") + kMasterName + " 127.0.0.1 ",
      std::string("monitor ") + kMasterName + " " + store_address(network.host("redis1")) + " ");
  const std::vector<const SimulatedHost*> hosts = store_hosts();
  for (unsigned i = 0; i < kSentinels; ++i) {
    const SimulatedHost& host = *hosts[i];
    const std::string folder = (files.path() / ("sentinel" + std::to_string(i))).string();
    const std::string own = config + "bind " + store_address(host) + "\ndir " + folder +
                            "\nlogfile " + folder + "/sentinel.log\n";
    const std::string file =
        files.write_file("sentinel" + std::to_string(i) + "/sentinel.conf", own).string();
    HostScope on(host.namespace_name, CpuPlan::redis(i));
    sentinels.push_back(std::make_unique<ServiceProcess>(
        kRedisServerExecutable, std::vector<std::string>{file, "--sentinel"}));
    sentinels.back()->wait_until_accepting(store_address(host), kSentinelPort);
  }
  wait_for_sentinels_to_agree();
}

std::string HostCluster::redis_cli(const SimulatedHost& host, std::uint16_t port,
                                   const std::vector<std::string>& command) {
  std::vector<std::string> words{"ip",
                                 "netns",
                                 "exec",
                                 host.namespace_name,
                                 "redis-cli",
                                 "-h",
                                 store_address(host),
                                 "-p",
                                 std::to_string(port)};
  words.insert(words.end(), command.begin(), command.end());
  return run_tool(words);
}

void HostCluster::wait_for_sentinels_to_agree() {
  // A failover needs the Sentinels to know each other (they meet through
  // the primary every two seconds) and the replica.
  const std::string replica_address = store_address(network.host("redis2"));
  const bool agreed = wait_until(
      [&] {
        for (const SimulatedHost* host : store_hosts()) {
          try {
            if (redis_cli(*host, kSentinelPort, {"SENTINEL", "ckquorum", kMasterName})
                    .find("3 usable") == std::string::npos)
              return false;
            if (redis_cli(*host, kSentinelPort, {"SENTINEL", "replicas", kMasterName})
                    .find(replica_address) == std::string::npos)
              return false;
          } catch (const std::runtime_error&) {
            return false;
          }
        }
        return true;
      },
      30s);
  if (!agreed)
    throw std::runtime_error("the Sentinels did not come to know each other and the replica");
}

void HostCluster::start_instances() {
  for (unsigned i = 0; i < layout.instances; ++i) {
    // As deploy/quillow-service@.service starts them: the prefix of their
    // job ids is the port deploy/'s site names them by, and nginx limits
    // each client in their stead.
    std::vector<std::string> arguments{"--listen",
                                       "0.0.0.0:" + std::to_string(kInstancePort),
                                       "--store",
                                       store_url(),
                                       "--job-id-prefix",
                                       std::to_string(kDeployFirstPort + i),
                                       "--max-connections-per-address",
                                       "0",
                                       "--quiet"};
    arguments.insert(arguments.end(), layout.instance_arguments.begin(),
                     layout.instance_arguments.end());
    const SimulatedHost& host = instance_host(i);
    HostScope on(host.namespace_name, CpuPlan::instance(i));
    instances.push_back(std::make_unique<ServiceProcess>(layout.service_executable, arguments));
    instances.back()->wait_until_accepting(host.address, kInstancePort);
  }
}

void HostCluster::start_nginx() {
  // deploy/'s site with the instances' hosts in place of its one host, and
  // without what it says of the instances this cluster does not have (their
  // server lines, their own upstream groups and their map lines).
  const std::string deployed = read_text(layout.deploy_dir + "/nginx/quillow-instances.conf");
  std::string site;
  bool skipping_group = false;
  std::size_t line_start = 0;
  while (line_start < deployed.size()) {
    const std::size_t line_end = std::min(deployed.find('\n', line_start), deployed.size() - 1) + 1;
    std::string line = deployed.substr(line_start, line_end - line_start);
    line_start = line_end;
    if (skipping_group) {
      skipping_group = line != "}\n";
      continue;
    }
    bool absent = false;
    for (unsigned i = layout.instances; i < 3; ++i) {
      const std::string port = std::to_string(kDeployFirstPort + i);
      if (line.find(port) == std::string::npos) continue;
      absent = true;
      skipping_group = line.starts_with("upstream ");
    }
    if (absent) continue;
    for (unsigned i = 0; i < layout.instances; ++i) {
      replace_all(line, "127.0.0.1:" + std::to_string(kDeployFirstPort + i),
                  instance_host(i).address + ":" + std::to_string(kInstancePort));
    }
    site += line;
  }
  const std::string file = files.write_file("site.conf", site).string();
  HostScope on(front().namespace_name, CpuPlan::front());
  nginx = std::make_unique<NginxServer>(file, kFrontPort, layout.nginx_workers);
}

int HostCluster::instance_status(unsigned which, const std::string& target) {
  try {
    HostScope on(instance_host(which).namespace_name);
    return http_exchange(kInstancePort, get_request(target)).status();
  } catch (const std::exception&) {
    return 0;
  }
}

void HostCluster::kill_primary() { primary->stop(); }

std::map<std::string, long long> HostCluster::redis_command_calls() {
  return testing::redis_command_calls(
      redis_cli(network.host("redis1"), kRedisPort, {"INFO", "commandstats"}));
}

HostCluster::Traffic HostCluster::redis_traffic() {
  const SimulatedHost& host = network.host("redis1");
  Traffic traffic;
  const std::string stats = redis_cli(host, kRedisPort, {"INFO", "stats"});
  const auto field = [&](const std::string& name) {
    const std::size_t at = stats.find(name + ":");
    return at == std::string::npos ? 0LL : std::atoll(stats.c_str() + at + name.size() + 1);
  };
  traffic.bytes_in = field("total_net_input_bytes");
  traffic.bytes_out = field("total_net_output_bytes");
  // /proc/net/dev as the host sees it: "name: rx_bytes rx_packets ... tx_bytes tx_packets ...".
  std::istringstream devices(
      run_tool({"ip", "netns", "exec", host.namespace_name, "cat", "/proc/net/dev"}));
  for (std::string line; std::getline(devices, line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::size_t name = line.find_first_not_of(' ');
    if (line.compare(name, colon - name, "lo") == 0) continue;
    std::istringstream counts(line.substr(colon + 1));
    long long value[10] = {};
    for (long long& count : value) counts >> count;
    traffic.frames_in += value[1];
    traffic.frames_out += value[9];
  }
  return traffic;
}

std::string HostCluster::primary_named_by_sentinels() {
  for (const SimulatedHost* host : store_hosts()) {
    try {
      std::string named =
          redis_cli(*host, kSentinelPort, {"SENTINEL", "get-master-addr-by-name", kMasterName});
      replace_all(named, "\n", " ");
      return named;
    } catch (const std::runtime_error&) {
    }
  }
  return {};
}

std::vector<pid_t> HostCluster::instance_pids() const {
  std::vector<pid_t> pids;
  for (const auto& instance : instances) pids.push_back(instance->pid());
  return pids;
}

std::vector<pid_t> HostCluster::redis_pids() const {
  std::vector<pid_t> pids;
  for (const auto* server : {primary.get(), replica.get()}) {
    if (server != nullptr && server->pid() > 0) pids.push_back(server->pid());
  }
  return pids;
}

}  // namespace quillow::testing
