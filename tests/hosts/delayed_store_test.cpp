// Redis 1 ms away, as the scaling bench lays it out: each instance reaches
// the store over a delayed link of its own on a storage network, while nginx
// reaches the instances undelayed. A harness that delayed the wrong link, or
// none, would make the bench's figures mean something else.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "client_process.h"
#include "support/host_cluster.h"
#include "support/host_namespace.h"
#include "support/icon_batch.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace quillow::testing {
namespace {

using namespace std::chrono_literals;

// The best of a few handshakes from `from`'s host: the link's own delay,
// without what a busy moment adds.
double best_round_trip_ms(const SimulatedHost& from, const std::string& address,
                          std::uint16_t port) {
  HostScope on(from.namespace_name);
  double best = -1;
  for (int i = 0; i < 10; ++i) {
    const double taken = SimulatedNetwork::handshake_ms(address, port);
    if (taken >= 0 && (best < 0 || taken < best)) best = taken;
  }
  return best;
}

TEST(DelayedStore, EveryInstanceReachesRedisOverADelayedLinkWhileNginxReachesItUndelayed) {
  if (std::string reason = SimulatedNetwork::why_unavailable(); !reason.empty())
    GTEST_SKIP() << reason;
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/wirefilter"))
      << "wirefilter is missing: scripts/setup-debian.sh installs it";
  HostCluster cluster(
      ClusterLayout{QUILLOW_HOSTS_SERVICE, QUILLOW_HOSTS_DEPLOY_DIR, 2, false, 1ms, 0, {}});
  const std::string& redis = HostCluster::store_address(*cluster.store_hosts().front());
  for (unsigned i = 0; i < 2; ++i) {
    const SimulatedHost& host = cluster.instance_host(i);
    // wirefilter's 1 ms comes out at 0.7 to 1 ms each way (it keeps time in
    // coarse steps): a round trip of 1 ms or more tells a delayed link from
    // an undelayed one, some 0.03 ms here.
    const double to_redis = best_round_trip_ms(host, redis, HostCluster::kRedisPort);
    EXPECT_GE(to_redis, 1.0) << host.name << " reaches Redis without the delay";
    EXPECT_LT(to_redis, 20) << host.name;
    const double from_nginx =
        best_round_trip_ms(cluster.front(), host.address, HostCluster::kInstancePort);
    EXPECT_GE(from_nginx, 0) << "nginx's host cannot reach " << host.name;
    EXPECT_LT(from_nginx, 1.0) << "the link from nginx to " << host.name << " is delayed";
  }

  // The whole path works across the delayed links: the real client through
  // nginx, every file.
  TempDir dir;
  for (const auto& [name, bytes] : make_icon_batch(20).icons)
    dir.write_file("icons/" + name, bytes);
  ClientRun result;
  {
    HostScope on(cluster.front().namespace_name, cluster.load_cpus());
    result = run_client(
        {{"icons/*.ico"}, "", dir.path(), std::nullopt, {"QUILLOW_SERVICE=http://127.0.0.1/"}});
  }
  ASSERT_FALSE(result.timed_out) << result.out;
  EXPECT_EQ(result.exit_status, 0) << result.out;

  // A cut from the store hosts is a cut on the storage network too.
  cluster.network.cut(cluster.instance_host(0), cluster.store_hosts());
  EXPECT_TRUE(wait_until([&] { return cluster.instance_status(0, "/readyz") == 503; }, 10s))
      << "an instance cut off from the store still reached it";
  EXPECT_EQ(cluster.instance_status(1, "/readyz"), 200);
}

}  // namespace
}  // namespace quillow::testing
