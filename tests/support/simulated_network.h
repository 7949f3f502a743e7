// Hosts simulated on one machine for tests and benchmarks: each host is a
// network namespace with one interface on a shared bridge, which lives in a
// switch namespace of its own, so that the private addresses exist inside
// these namespaces only and nothing is added to the machine's own network.
// Faults come from Debian's tools: a partition is an nftables table inside a
// host's namespace, delay a wirefilter spliced into a host's link to a
// second, storage network (the kernel may lack netem). Every namespace, and every helper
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
  std::string name;             // as the test calls it
  std::string namespace_name;   // for ip netns and HostScope
  std::string address;          // its IPv4 address on the bridge
  std::string storage_address;  // on the storage network, once it joined it
  unsigned index = 0;
};

class SimulatedNetwork {
 public:
  // One TCP handshake from the calling thread's host to address:port, a
  // round trip, in ms; negative when nothing accepted it.
  static double handshake_ms(const std::string& address, std::uint16_t port);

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

  // Puts `host` on a second network as well, a storage network of its own
  // bridge and subnet (its interface eth1), and returns its address there.
  // With `one_way` above zero the host's link to it is delayed by that in
  // each direction, so that a round trip from it grows by twice that: hosts
  // that each reach the store over a delayed link of their own, while their
  // traffic on the first network stays undelayed. The filter that delays
  // the link carries every frame of it in user space: it runs on
  // `filter_cpus` (a taskset list; empty: anywhere), CPUs that the rest
  // leave to it, as the round trip grows while it waits for one.
  std::string join_storage(const SimulatedHost& host, std::chrono::milliseconds one_way = {},
                           const std::string& filter_cpus = {});
  // The processes that delay links, for their CPU time.
  const std::vector<pid_t>& delay_pids() const { return helpers; }

 private:
  std::string prefix;  // namespace names start with it; includes our pid
  std::string switch_namespace;
  std::vector<std::unique_ptr<SimulatedHost>> hosts;
  // Splices a filter into the switch's end of a host's veth: the veth
  // leaves `outer_bridge` for a bridge of its own.
  void splice_delay(const std::string& veth, const std::string& outer_bridge,
                    const std::string& tag, std::chrono::milliseconds one_way,
                    const std::string& filter_cpus);

  std::vector<pid_t> helpers;  // the wirefilter daemons
  TempDir files;
};

}  // namespace quillow::testing
