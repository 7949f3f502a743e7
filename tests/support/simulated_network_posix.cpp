#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "support/host_namespace.h"
#include "support/simulated_network.h"
#include "support/wait_until.h"

namespace quillow::testing {
namespace {

// Namespace names are "qh<pid>-<host>": unique per run, and a later run can
// tell whose they were.
constexpr char kNamespaceMark[] = "qh";
constexpr char kSubnet[] = "10.77.0.";
constexpr char kStorageSubnet[] = "10.78.0.";
constexpr char kStorageBridge[] = "br1";
constexpr unsigned kFirstHostNumber = 10;
constexpr char kCutTable[] = "quillow_cut";

// Namespaces of runs whose process is gone (killed before its destructors
// ran) would pile up; those of runs still going are theirs.
void remove_abandoned_namespaces() {
  std::istringstream listing(run_tool({"ip", "netns", "list"}));
  for (std::string line; std::getline(listing, line);) {
    const std::string name = line.substr(0, line.find(' '));
    if (!name.starts_with(kNamespaceMark)) continue;
    const std::size_t dash = name.find('-');
    if (dash == std::string::npos) continue;
    const pid_t owner = static_cast<pid_t>(std::atol(name.substr(2, dash - 2).c_str()));
    if (owner <= 0 || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
    try {
      run_tool({"ip", "netns", "delete", name});
    } catch (const std::runtime_error&) {
      // Another run may be clearing it at the same moment.
    }
  }
}

std::string veth_name(unsigned index) {
  std::string name(1, 'v');
  name += std::to_string(index);
  return name;
}
std::string storage_veth_name(unsigned index) {
  std::string name(1, 's');
  name += std::to_string(index);
  return name;
}

void in_switch(const std::string& switch_namespace, std::vector<std::string> command) {
  command.insert(command.begin(), {"ip", "-n", switch_namespace});
  run_tool(command);
}

// A daemon writes its pidfile after its parent has returned: waited for.
pid_t read_pid(const std::filesystem::path& file) {
  pid_t pid = 0;
  wait_until(
      [&] {
        pid = static_cast<pid_t>(std::atol(TempDir::read_file(file).c_str()));
        return pid > 0;
      },
      std::chrono::seconds(5));
  if (pid <= 0) throw std::runtime_error("no pid in " + file.string());
  return pid;
}

}  // namespace

double SimulatedNetwork::handshake_ms(const std::string& address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
    ::close(fd);
    return -1;
  }
  const auto start = std::chrono::steady_clock::now();
  const bool made = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  const double taken =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ::close(fd);
  return made ? taken : -1;
}

std::string SimulatedNetwork::why_unavailable() {
  if (::geteuid() != 0) return "simulated hosts need root (network namespaces, bridges)";
  // Root may still lack the right to make namespaces (a container): try one.
  const std::string probe = kNamespaceMark + std::to_string(::getpid()) + "-probe";
  try {
    run_tool({"ip", "netns", "add", probe});
    run_tool({"ip", "netns", "delete", probe});
  } catch (const std::runtime_error& error) {
    return std::string("cannot make a network namespace with `ip netns`: ") + error.what();
  }
  return {};
}

SimulatedNetwork::SimulatedNetwork()
    : prefix(kNamespaceMark + std::to_string(::getpid()) + "-"), switch_namespace(prefix + "sw") {
  remove_abandoned_namespaces();
  run_tool({"ip", "netns", "add", switch_namespace});
  in_switch(switch_namespace, {"link", "add", "br0", "type", "bridge"});
  in_switch(switch_namespace, {"link", "set", "br0", "up"});
}

SimulatedNetwork::~SimulatedNetwork() {
  for (pid_t helper : helpers) {
    if (helper > 0) ::kill(helper, SIGKILL);
  }
  for (const auto& host : hosts) {
    try {
      run_tool({"ip", "netns", "delete", host->namespace_name});
    } catch (const std::runtime_error&) {
    }
  }
  try {
    run_tool({"ip", "netns", "delete", switch_namespace});
  } catch (const std::runtime_error&) {
  }
}

const SimulatedHost& SimulatedNetwork::add_host(const std::string& name) {
  auto host = std::make_unique<SimulatedHost>();
  host->name = name;
  host->namespace_name = prefix + name;
  host->index = static_cast<unsigned>(hosts.size()) + 1;
  host->address = kSubnet + std::to_string(kFirstHostNumber + host->index);
  run_tool({"ip", "netns", "add", host->namespace_name});
  hosts.push_back(std::move(host));
  const SimulatedHost& made = *hosts.back();
  const std::string veth = veth_name(made.index);
  in_switch(switch_namespace, {"link", "add", veth, "type", "veth", "peer", "name", "eth0", "netns",
                               made.namespace_name});
  in_switch(switch_namespace, {"link", "set", veth, "master", "br0", "up"});
  const std::string& ns = made.namespace_name;
  run_tool({"ip", "-n", ns, "addr", "add", made.address + "/24", "dev", "eth0"});
  run_tool({"ip", "-n", ns, "link", "set", "eth0", "up"});
  run_tool({"ip", "-n", ns, "link", "set", "lo", "up"});
  return made;
}

const SimulatedHost& SimulatedNetwork::host(const std::string& name) const {
  for (const auto& host : hosts) {
    if (host->name == name) return *host;
  }
  throw std::runtime_error("no simulated host " + name);
}

void SimulatedNetwork::cut(const SimulatedHost& host,
                           const std::vector<const SimulatedHost*>& peers) {
  // On the storage network too, where a peer is on it.
  std::string addresses;
  for (const SimulatedHost* peer : peers) {
    addresses += (addresses.empty() ? "" : ", ") + peer->address;
    if (!peer->storage_address.empty()) addresses += ", " + peer->storage_address;
  }
  // One chain per direction; a second cut of the same host adds its rules.
  const std::string rules = std::string("table inet ") + kCutTable +
                            " {\n"
                            "  chain out { type filter hook output priority 0; policy accept;\n"
                            "    ip daddr { " +
                            addresses +
                            " } drop; }\n"
                            "  chain in { type filter hook input priority 0; policy accept;\n"
                            "    ip saddr { " +
                            addresses +
                            " } drop; }\n"
                            "}\n";
  const std::filesystem::path file =
      files.write_file("cut-" + host.name + "-" + std::to_string(helpers.size()) + ".nft", rules);
  run_tool({"ip", "netns", "exec", host.namespace_name, "nft", "-f", file.string()});
}

void SimulatedNetwork::heal(const SimulatedHost& host) {
  try {
    run_tool(
        {"ip", "netns", "exec", host.namespace_name, "nft", "delete", "table", "inet", kCutTable});
  } catch (const std::runtime_error&) {
    // Nothing was cut.
  }
}

std::string SimulatedNetwork::join_storage(const SimulatedHost& host,
                                           std::chrono::milliseconds one_way,
                                           const std::string& filter_cpus) {
  bool first = true;
  for (const auto& other : hosts) first = first && other->storage_address.empty();
  if (first) {
    in_switch(switch_namespace, {"link", "add", kStorageBridge, "type", "bridge"});
    in_switch(switch_namespace, {"link", "set", kStorageBridge, "up"});
  }
  const std::string veth = storage_veth_name(host.index);
  const std::string address = kStorageSubnet + std::to_string(kFirstHostNumber + host.index);
  in_switch(switch_namespace, {"link", "add", veth, "type", "veth", "peer", "name", "eth1", "netns",
                               host.namespace_name});
  in_switch(switch_namespace, {"link", "set", veth, "master", kStorageBridge, "up"});
  run_tool({"ip", "-n", host.namespace_name, "addr", "add", address + "/24", "dev", "eth1"});
  run_tool({"ip", "-n", host.namespace_name, "link", "set", "eth1", "up"});
  for (const auto& own : hosts) {
    if (own.get() == &host) own->storage_address = address;
  }
  if (one_way.count() > 0)
    splice_delay(veth, kStorageBridge, "s" + std::to_string(host.index), one_way, filter_cpus);
  return address;
}

void SimulatedNetwork::splice_delay(const std::string& veth, const std::string& outer_bridge,
                                    const std::string& tag, std::chrono::milliseconds one_way,
                                    const std::string& filter_cpus) {
  // The veth leaves the outer bridge for a bridge of its own with tap A;
  // one wirefilter between tap A and tap B, which is on the outer bridge,
  // carries every frame of the link, late. It reads and writes both taps
  // itself: a hub in front of A would be a second process handing each
  // frame on through a socket, which took nearly as much CPU per frame
  // again (23 µs a frame for the two, 14 for one filter alone).
  const std::string tap_a = "ta" + tag;
  const std::string tap_b = "tb" + tag;
  const std::string own_bridge = "bd" + tag;
  for (const std::string& tap : {tap_a, tap_b})
    in_switch(switch_namespace, {"tuntap", "add", tap, "mode", "tap"});
  in_switch(switch_namespace, {"link", "add", own_bridge, "type", "bridge"});
  in_switch(switch_namespace, {"link", "set", veth, "nomaster"});
  in_switch(switch_namespace, {"link", "set", veth, "master", own_bridge});
  in_switch(switch_namespace, {"link", "set", tap_a, "master", own_bridge});
  in_switch(switch_namespace, {"link", "set", tap_b, "master", outer_bridge});
  for (const std::string& link : {tap_a, tap_b, own_bridge})
    in_switch(switch_namespace, {"link", "set", link, "up"});

  // wirefilter splits its two plugs at the first colon, so the first can
  // hold none: it is left empty, which is vdeplug's default network, and
  // the default that a home folder of the link's own names is tap A.
  const std::string folder_name = "delay-" + tag;
  files.write_file(folder_name + "/.vdeplug/default", "tap://" + tap_a + "\n");
  const std::filesystem::path folder = files.path() / folder_name;
  const std::string filter_pid = (folder / "filter.pid").string();
  HostScope in_switch_namespace(switch_namespace, filter_cpus);
  run_tool({"env", "HOME=" + folder.string(), "wirefilter", "--daemon", "--pidfile", filter_pid,
            "-v", ":tap://" + tap_b, "-d", std::to_string(one_way.count())});
  helpers.push_back(read_pid(filter_pid));
}

}  // namespace quillow::testing
