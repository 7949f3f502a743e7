// Hosts simulated on one machine for tests and benchmarks: each host is a
// network namespace with one interface on a shared bridge, which lives in a
// switch namespace of its own, so that the private addresses exist inside
// these namespaces only and nothing is added to the machine's own network.
// Faults come from Debian's tools: a partition is an nftables table inside a
// host's namespace, delay a vde_switch hub and a wirefilter spliced into a
// host's link (the kernel may lack netem). Every namespace, and every helper
// process the network starts, goes when the owner goes, also when a test
// fails; namespaces left by a run that was killed are removed by the next.
// Linux, as root, with iproute2 (`ip netns`).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quillow::testing {

struct SimulatedHost {
  std::string name;            // as the test calls it
  std::string namespace_name;  // for ip netns and HostScope
  std::string address;         // its IPv4 address on the bridge
  unsigned index = 0;
};

class SimulatedNetwork {
 public:
  // Empty when hosts can be made here, else why not (for a skip).
  static std::string why_unavailable();

  // Throws std::runtime_error when the switch cannot be made.
  SimulatedNetwork();
  ~SimulatedNetwork();
  SimulatedNetwork(const SimulatedNetwork&) = delete;
  SimulatedNetwork& operator=(const SimulatedNetwork&) = delete;

  // A new host on the bridge with the next address, its loopback up.
  const SimulatedHost& add_host(const std::string& name);
  const SimulatedHost& host(const std::string& name) const;

  // Drops every packet between `host` and `peers` in both directions, from
  // inside `host`'s namespace, as a broken link would: nothing answers, not
  // even a reset. heal() removes every cut of that host.
  void cut(const SimulatedHost& host, const std::vector<const SimulatedHost*>& peers);
  void heal(const SimulatedHost& host);

  // Delays every packet on `host`'s link by `one_way` in each direction, so
  // that a round trip to it grows by twice that.
  // The two forwarding processes, a hub and a filter, each carry every
  // frame of the link in user space: each runs on CPUs of its own (taskset
  // lists; empty: anywhere), so that a loaded machine adds no delay of its
  // own and the link carries what one CPU each can forward.
  void delay(const SimulatedHost& host, std::chrono::milliseconds one_way,
             const std::string& hub_cpus = {}, const std::string& filter_cpus = {});
  // The processes that delay links, for their CPU time.
  const std::vector<pid_t>& delay_pids() const { return helpers; }

 private:
  std::string prefix;  // namespace names start with it; includes our pid
  std::string switch_namespace;
  std::vector<std::unique_ptr<SimulatedHost>> hosts;
  std::vector<pid_t> helpers;  // vde_switch and wirefilter daemons
  TempDir files;
};

}  // namespace quillow::testing
