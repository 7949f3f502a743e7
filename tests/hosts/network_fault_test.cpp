// Faults between hosts while the real client converts a batch through nginx
// on three instances that share their jobs through Redis with Sentinel: an
// instance cut off from the store (Redis and Sentinels), nginx cut off from
// an instance, the Redis primary killed. Each host is a network namespace on one
// bridge; a cut is an nftables table inside a host.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "client_process.h"
#include "support/host_cluster.h"
#include "support/host_namespace.h"
#include "support/ico_writer.h"
#include "support/icon_batch.h"
#include "support/raw_http.h"
#include "support/sample_art.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace quillow::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kBatchIcons = 240;

// The client's report of each failed file (its error line and the file's),
// for the figures the test prints.
void print_failed_files(const std::string& out) {
  std::string file;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    if (line.find("icons/") != std::string::npos && line.find(".png") == std::string::npos)
      file = line;
    if (line.find(console_text("错误")) != std::string::npos)
      std::printf("  failed: %s / %s\n", file.c_str(), line.c_str());
    start = end + 1;
  }
}

long long milliseconds_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class AcrossHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string reason = SimulatedNetwork::why_unavailable(); !reason.empty())
      GTEST_SKIP() << reason;
    for (const char* program : {"/usr/sbin/nft", kNginxExecutable, kRedisServerExecutable}) {
      ASSERT_TRUE(std::filesystem::exists(program))
          << program << " is missing: scripts/setup-debian.sh installs it";
    }
    batch = make_icon_batch(kBatchIcons);
    for (const auto& [name, bytes] : batch.icons) dir.write_file("icons/" + name, bytes);
    cluster = std::make_unique<HostCluster>(
        ClusterLayout{QUILLOW_HOSTS_SERVICE, QUILLOW_HOSTS_DEPLOY_DIR, 3, true, 0ms, 0, {}});
  }

  std::size_t pngs_written() const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "icons"))
      count += entry.path().extension() == ".png";
    return count;
  }

  // The client over the whole batch on the front host; `fault` runs on
  // another thread once a quarter of the PNGs are written, and must be done
  // by the time the batch is (hit tells whether the batch was still going).
  ClientRun run_batch_with(const std::function<void()>& fault, bool& hit) {
    std::atomic<bool> finished{false};
    std::atomic<bool> went_mid_batch{false};
    std::thread watcher([&] {
      if (!wait_until([&] { return finished.load() || pngs_written() >= batch.images / 4; }, 120s))
        return;
      went_mid_batch = !finished.load();
      if (went_mid_batch) fault();
    });
    ClientRun result;
    {
      HostScope on(cluster->front().namespace_name, cluster->load_cpus());
      // nginx's site on the front host, whatever port the client has built in.
      result = run_client(
          {{"icons/*.ico"}, "", dir.path(), std::nullopt, {"QUILLOW_SERVICE=http://127.0.0.1/"}});
    }
    finished = true;
    watcher.join();
    hit = went_mid_batch.load();
    return result;
  }

  // A direct upload to an instance on its own host: its status, and how long
  // it took.
  std::pair<int, long long> upload_to(unsigned which) {
    const std::string icon = icon_file_bytes({entry_for(sample_art_bitmap(16, 16, 32, 7))});
    const auto start = Clock::now();
    try {
      HostScope on(cluster->instance_host(which).namespace_name);
      const int status = http_exchange(HostCluster::kInstancePort, upload_request(icon)).status();
      return {status, milliseconds_since(start)};
    } catch (const std::exception&) {
      return {0, milliseconds_since(start)};
    }
  }

  TempDir dir;
  IconBatch batch;
  std::unique_ptr<HostCluster> cluster;
};

TEST_F(AcrossHosts, AnInstanceCutOffFromTheStoreStepsAsideAndNoFileIsLost) {
  bool hit = false;
  bool not_ready_while_cut = false;
  std::pair<int, long long> upload_while_cut{};
  bool ready_after_healing = false;
  const ClientRun result = run_batch_with(
      [&] {
        cluster->network.cut(cluster->instance_host(1), cluster->store_hosts());
        not_ready_while_cut =
            wait_until([&] { return cluster->instance_status(1, "/readyz") == 503; }, 10s);
        upload_while_cut = upload_to(1);
        // Let nginx meet the cut instance for a while, then heal.
        wait_until([&] { return pngs_written() >= batch.images / 2; }, 60s);
        cluster->network.heal(cluster->instance_host(1));
        ready_after_healing =
            wait_until([&] { return cluster->instance_status(1, "/readyz") == 200; }, 10s);
      },
      hit);
  ASSERT_TRUE(hit) << "the batch ended before the cut";
  ASSERT_FALSE(result.timed_out) << result.out;
  std::printf(
      "instance cut off from the store: %d of %d file(s) failed; an upload to it "
      "answered %d in %lld ms\n",
      result.exit_status, kBatchIcons, upload_while_cut.first, upload_while_cut.second);
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_TRUE(not_ready_while_cut) << "/readyz kept answering 200 while cut off";
  EXPECT_EQ(upload_while_cut.first, 503);
  EXPECT_LT(upload_while_cut.second, 1000) << "a cut-off instance must answer at once";
  EXPECT_TRUE(ready_after_healing) << "/readyz did not come back after healing";
  EXPECT_EQ(upload_to(1).first, 200);
}

TEST_F(AcrossHosts, NginxCutOffFromAnInstanceLosesAtMostTheFileInFlight) {
  bool hit = false;
  const auto started = Clock::now();
  const ClientRun result = run_batch_with(
      [&] { cluster->network.cut(cluster->front(), {&cluster->instance_host(2)}); }, hit);
  ASSERT_TRUE(hit) << "the batch ended before the cut";
  ASSERT_FALSE(result.timed_out) << result.out;
  std::printf("nginx cut off from an instance: %d of %d file(s) failed, batch took %lld ms\n",
              result.exit_status, kBatchIcons, milliseconds_since(started));
  print_failed_files(result.out);
  // The client converts one file at a time: at most that one was in flight.
  EXPECT_LE(result.exit_status, 1) << result.out;
}

TEST_F(AcrossHosts, ThePrimaryKilledMidBatchCostsAFewFilesAndTheInstancesFollowTheReplica) {
  bool hit = false;
  long long promoted_after_ms = -1;
  std::vector<long long> followed_after_ms;
  const std::string replica = cluster->network.host("redis2").address;
  const ClientRun result = run_batch_with(
      [&] {
        const auto killed = Clock::now();
        cluster->kill_primary();
        if (!wait_until([&] { return cluster->primary_named_by_sentinels().starts_with(replica); },
                        20s))
          return;
        promoted_after_ms = milliseconds_since(killed);
        const auto promoted = Clock::now();
        for (unsigned i = 0; i < 3; ++i) {
          wait_until([&] { return upload_to(i).first == 200; }, 10s);
          followed_after_ms.push_back(milliseconds_since(promoted));
        }
      },
      hit);
  ASSERT_TRUE(hit) << "the batch ended before the kill";
  ASSERT_FALSE(result.timed_out) << result.out;
  std::printf("Redis primary killed mid-batch: %d of %d file(s) failed; promoted after %lld ms\n",
              result.exit_status, kBatchIcons, promoted_after_ms);
  print_failed_files(result.out);
  EXPECT_LE(result.exit_status, 10) << result.out;
  ASSERT_GE(promoted_after_ms, 0) << "the Sentinels never named the replica";
  ASSERT_EQ(followed_after_ms.size(), 3u);
  for (long long after : followed_after_ms) {
    std::printf("an instance took uploads again %lld ms after the promotion\n", after);
    EXPECT_LE(after, 3000);
  }
}

}  // namespace
}  // namespace quillow::testing
