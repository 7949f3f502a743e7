#include <signal.h>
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
  std::string addresses;
  for (const SimulatedHost* peer : peers)
    addresses += (addresses.empty() ? "" : ", ") + peer->address;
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

void SimulatedNetwork::delay(const SimulatedHost& host, std::chrono::milliseconds one_way,
                             const std::string& hub_cpus, const std::string& filter_cpus) {
  // The host's veth leaves the shared bridge for a bridge of its own with
  // tap A; a hub on A and a wirefilter between the hub and tap B, which is
  // on the shared bridge, carry every frame of the link, late.
  const std::string index = std::to_string(host.index);
  const std::string tap_a = "ta" + index;
  const std::string tap_b = "tb" + index;
  const std::string own_bridge = "bd" + index;
  for (const std::string& tap : {tap_a, tap_b})
    in_switch(switch_namespace, {"tuntap", "add", tap, "mode", "tap"});
  in_switch(switch_namespace, {"link", "add", own_bridge, "type", "bridge"});
  in_switch(switch_namespace, {"link", "set", veth_name(host.index), "nomaster"});
  in_switch(switch_namespace, {"link", "set", veth_name(host.index), "master", own_bridge});
  in_switch(switch_namespace, {"link", "set", tap_a, "master", own_bridge});
  in_switch(switch_namespace, {"link", "set", tap_b, "master", "br0"});
  for (const std::string& link : {tap_a, tap_b, own_bridge})
    in_switch(switch_namespace, {"link", "set", link, "up"});

  const std::filesystem::path folder = files.path() / ("delay-" + index);
  std::filesystem::create_directories(folder);
  const std::string hub = (folder / "hub").string();
  const std::string hub_pid = (folder / "hub.pid").string();
  const std::string filter_pid = (folder / "filter.pid").string();
  {
    HostScope in_switch_namespace(switch_namespace, hub_cpus);
    run_tool(
        {"vde_switch", "--daemon", "--hub", "--tap", tap_a, "--sock", hub, "--pidfile", hub_pid});
  }
  helpers.push_back(read_pid(hub_pid));
  HostScope in_switch_namespace(switch_namespace, filter_cpus);
  run_tool({"wirefilter", "--daemon", "--pidfile", filter_pid, "-v", hub + ":tap://" + tap_b, "-d",
            std::to_string(one_way.count())});
  helpers.push_back(read_pid(filter_pid));
}

}  // namespace quillow::testing
