// Three service instances behind nginx, sharing their jobs through Redis, as
// deploy/ sets them up: the real client, pointed at nginx's site, converts a
// generated corpus through nginx and gets the same bytes one instance on the
// memory store gives. An instance killed mid-batch costs at most the upload
// it was reading; Redis gone mid-batch fails files with a message, and
// conversions work again within seconds of its return.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "client_test_fixture.h"
#include "support/ico_writer.h"
#include "support/icon_batch.h"
#include "support/nginx_server.h"
#include "support/raw_http.h"
#include "support/redis_command_calls.h"
#include "support/redis_server.h"
#include "support/sample_art.h"
#include "support/service_process.h"

namespace quillow::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kLoopback[] = "127.0.0.1";
// The ports deploy/ names: nginx's site, the instances, Redis. Inside this
// test's private network they meet nothing else.
constexpr std::uint16_t kInstancePorts[] = {8081, 8082, 8083};
constexpr std::uint16_t kRedisPort = 6379;
constexpr std::uint16_t kSitePort = 80;
constexpr char kSiteService[] = "QUILLOW_SERVICE=http://127.0.0.1/";
constexpr int kCorpusIcons = 240;

std::unique_ptr<ServiceProcess> start_instance(std::vector<std::string> arguments) {
  arguments.insert(arguments.end(), {"--quiet", "--threads", "4"});
  return std::make_unique<ServiceProcess>(QUILLOW_E2E_SERVICE, std::move(arguments));
}

class Cluster {
 public:
  Cluster() : redis(kRedisPort, {QUILLOW_E2E_DEPLOY_DIR "/redis/quillow.conf"}) {
    for (std::uint16_t port : kInstancePorts) {
      // As deploy/'s unit starts them: the port begins the instance's job ids.
      instances.push_back(
          start_instance({"--listen", std::string(kLoopback) + ":" + std::to_string(port),
                          "--store", redis.url(), "--job-id-prefix", std::to_string(port)}));
      instances.back()->wait_until_accepting(kLoopback, port);
    }
    nginx = std::make_unique<NginxServer>(QUILLOW_E2E_DEPLOY_DIR "/nginx/quillow-instances.conf",
                                          kSitePort);
  }

  // How often Redis has run each command so far.
  std::map<std::string, long long> command_calls() const {
    const std::string command = "redis-cli -p " + std::to_string(kRedisPort) + " INFO commandstats";
    std::unique_ptr<FILE, int (*)(FILE*)> output(popen(command.c_str(), "r"), &pclose);
    std::string text;
    char chunk[4096];
    for (std::size_t got; output && (got = std::fread(chunk, 1, sizeof chunk, output.get())) > 0;)
      text.append(chunk, got);
    return redis_command_calls(text);
  }

  RedisServer redis;
  std::vector<std::unique_ptr<ServiceProcess>> instances;
  std::unique_ptr<NginxServer> nginx;
};

class MultiInstance : public RealService {
 protected:
  void SetUp() override {
    RealService::SetUp();
    if (IsSkipped()) return;
    service_environment = {kSiteService};
    for (const char* program : {kNginxExecutable, kRedisServerExecutable}) {
      ASSERT_TRUE(std::filesystem::exists(program))
          << program << " is missing: scripts/setup-debian.sh installs it";
    }
    corpus = make_icon_batch(kCorpusIcons).icons;
    for (const auto& [name, bytes] : corpus) dir.write_file("icons/" + name, bytes);
    reference = convert_on_one_memory_instance();
  }

  // The PNGs one instance on the memory store writes for the corpus.
  std::map<std::string, std::string> convert_on_one_memory_instance() {
    TempDir alone;
    for (const auto& [name, bytes] : corpus) alone.write_file("icons/" + name, bytes);
    auto service =
        start_instance({"--listen", std::string(kLoopback) + ":" + std::to_string(kSitePort)});
    service->wait_until_accepting(kLoopback, kSitePort);
    ClientRun result =
        run_client({{"icons/*.ico"}, "", alone.path(), std::nullopt, {kSiteService}});
    EXPECT_EQ(result.exit_status, 0) << result.out;
    return pngs_in(alone.path() / "icons");
  }

  static std::map<std::string, std::string> pngs_in(const std::filesystem::path& folder) {
    std::map<std::string, std::string> pngs;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() == ".png")
        pngs[entry.path().filename().string()] = TempDir::read_file(entry.path());
    }
    return pngs;
  }

  std::size_t pngs_written() const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "icons"))
      count += entry.path().extension() == ".png";
    return count;
  }

  // Runs the batch over the corpus; once a third of the reference's PNGs
  // are written, calls `mid_batch` (on another thread) and records whether
  // the batch was still going then.
  ClientRun run_batch_with(const std::function<void()>& mid_batch, bool& hit_mid_batch) {
    std::atomic<bool> finished{false};
    std::atomic<bool> hit{false};
    std::thread watcher([&] {
      while (!finished.load()) {
        if (pngs_written() >= reference.size() / 3) {
          mid_batch();
          hit = !finished.load();
          return;
        }
        std::this_thread::sleep_for(2ms);
      }
    });
    ClientRun result = run({"icons/*.ico"});
    finished = true;
    watcher.join();
    hit_mid_batch = hit.load();
    return result;
  }

  std::map<std::string, std::string> corpus;
  std::map<std::string, std::string> reference;
};

TEST_F(MultiInstance, ThreeInstancesBehindNginxGiveWhatOneInstanceGives) {
  Cluster cluster;
  const ClientRun result = run({"icons/*.ico"});
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0) << result.out;
  ASSERT_GT(reference.size(), static_cast<std::size_t>(kCorpusIcons));
  const std::map<std::string, std::string> written = pngs_in(dir.path() / "icons");
  EXPECT_EQ(written.size(), reference.size());
  for (const auto& [name, png] : reference) {
    auto found = written.find(name);
    ASSERT_NE(found, written.end()) << name;
    EXPECT_TRUE(found->second == png) << name << " differs";
  }
  // nginx sent every download to the instance that took its upload, which
  // answered from memory: a conversion costs Redis one transaction, and the
  // encoded PNGs follow in batches.
  std::map<std::string, long long> calls = cluster.command_calls();
  for (const char* read : {"get", "mget", "exists"}) EXPECT_EQ(calls[read], 0) << read;
  EXPECT_EQ(calls["exec"], kCorpusIcons);
  std::printf("Redis commands for %d icons: %lld EXEC, %lld EVAL, %lld DEL\n", kCorpusIcons,
              calls["exec"], calls["eval"], calls["del"]);

  // nginx compresses the upload's JSON reply for a client that asks.
  std::vector<IcoEntry> many;
  for (std::uint32_t seed = 0; seed < 8; ++seed)
    many.push_back(entry_for(sample_art_bitmap(16, 16, 32, seed)));
  std::string request = upload_request(icon_file_bytes(many));
  request.insert(request.find("\r\n") + 2, "Accept-Encoding: gzip\r\n");
  RawResponse reply = http_exchange(kSitePort, request);
  EXPECT_EQ(reply.status(), 200);
  EXPECT_NE(reply.head.find("Content-Encoding: gzip"), std::string::npos) << reply.head;

  // Metrics are scraped from each instance; nginx would hand a scrape to any one.
  EXPECT_EQ(http_exchange(kSitePort, get_request("/metrics")).status(), 404);
  EXPECT_EQ(http_exchange(kInstancePorts[0], get_request("/metrics")).status(), 200);
}

TEST_F(MultiInstance, AnInstanceKilledMidBatchCostsAtMostTheUploadInFlight) {
  Cluster cluster;
  bool hit_mid_batch = false;
  const ClientRun result =
      run_batch_with([&] { cluster.instances[1]->stop_with(SIGKILL, 5s); }, hit_mid_batch);
  ASSERT_FALSE(result.timed_out);
  ASSERT_TRUE(hit_mid_batch) << "the batch ended before the instance was killed";
  EXPECT_LE(result.exit_status, 1) << result.out;
  std::printf("killed an instance mid-batch: %d file(s) failed\n", result.exit_status);
  const std::map<std::string, std::string> written = pngs_in(dir.path() / "icons");
  EXPECT_GE(written.size() + 4, reference.size());  // one icon holds at most four images
  for (const auto& [name, png] : written) {
    EXPECT_TRUE(reference.at(name) == png) << name << " differs";
  }
}

TEST_F(MultiInstance, RedisGoneMidBatchFailsFilesWithAMessageAndComesBackWithinSeconds) {
  Cluster cluster;
  bool hit_mid_batch = false;
  const auto started = Clock::now();
  const ClientRun result = run_batch_with([&] { cluster.redis.stop(); }, hit_mid_batch);
  ASSERT_FALSE(result.timed_out);
  ASSERT_TRUE(hit_mid_batch) << "the batch ended before Redis was stopped";
  EXPECT_LT(Clock::now() - started, 20s);
  EXPECT_GT(result.exit_status, 0) << result.out;
  std::printf("stopped Redis mid-batch: %d of %d file(s) failed\n", result.exit_status,
              kCorpusIcons);
  EXPECT_TRUE(contains(result.out, console_text("HTTP请求返回失败!")) ||
              contains(result.out, console_text("http 请求失败!")))
      << result.out;

  // Back, empty: within seconds every instance takes uploads again, and a
  // batch converts as before.
  cluster.redis.start();
  const auto restarted = Clock::now();
  for (std::filesystem::path png : std::filesystem::directory_iterator(dir.path() / "icons")) {
    if (png.extension() == ".png") std::filesystem::remove(png);
  }
  ClientRun again;
  do {
    std::this_thread::sleep_for(100ms);
    again = run({"icons/icon_00*.ico"});
  } while (again.exit_status != 0 && Clock::now() - restarted < 10s);
  EXPECT_EQ(again.exit_status, 0) << again.out;
  const auto back_after =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - restarted);
  std::printf("conversions work again %lld ms after Redis is back\n",
              static_cast<long long>(back_after.count()));
  EXPECT_LT(back_after, 5s);
  again = run({"icons/*.ico"});
  EXPECT_EQ(again.exit_status, 0) << again.out;
  EXPECT_EQ(pngs_in(dir.path() / "icons"), reference);
}

}  // namespace
}  // namespace quillow::testing
