// Restarts under socket activation: one listening socket is held across
// service processes the way systemd holds it, and each new process gets it
// after the old one has drained. Connections that arrive in between wait in
// the socket's backlog, so the client's batch sees no refused connection and
// loses at most the file whose job was in the old process.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "client_test_fixture.h"
#include "quillow_settings.h"
#include "support/ico_writer.h"
#include "support/sample_art.h"
#include "support/service_process.h"
#include "support/test_sockets.h"
#include "support/wait_until.h"

namespace quillow::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kIcons = 300;
constexpr int kRestarts = 2;

class Restart : public RealService {
 protected:
  std::unique_ptr<ServiceProcess> start_on(const Socket& listener) const {
    return std::make_unique<ServiceProcess>(QUILLOW_E2E_SERVICE,
                                            std::vector<std::string>{"--threads", "2", "--quiet"},
                                            static_cast<int>(listener.handle()));
  }

  int converted() const {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "icons"))
      count += entry.path().extension() == ".png" ? 1 : 0;
    return count;
  }
};

TEST_F(Restart, TwoRestartsMidBatchLoseAtMostOneFileEachAndRefuseNoConnection) {
  for (int i = 0; i < kIcons; ++i) {
    const std::string name = "icons/" + std::to_string(1000 + i) + ".ico";
    dir.write_file(name, icon_file_bytes({entry_for(sample_art_bitmap(16, 16, 32, i))}));
  }
  const Socket listener = listen_tcp(kTestServiceAddress, service_port());
  std::unique_ptr<ServiceProcess> service = start_on(listener);

  std::future<ClientRun> batch =
      std::async(std::launch::async, [&] { return run({"icons/*.ico"}); });
  for (int restart = 1; restart <= kRestarts; ++restart) {
    SCOPED_TRACE(restart);
    ASSERT_TRUE(wait_until([&] { return converted() >= restart * kIcons / (kRestarts + 1); }, 30s))
        << converted() << " files converted";
    // The old process drains first; only then does the next one get the socket.
    EXPECT_EQ(service->stop_with(SIGTERM, 15s), 0);
    service = start_on(listener);
  }
  const ClientRun result = batch.get();

  EXPECT_LT(converted(), kIcons * 2) << "one image per icon";
  EXPECT_GE(converted(), kIcons - kRestarts);
  EXPECT_LE(result.exit_status, kRestarts) << result.out;
  EXPECT_FALSE(contains(result.out, console_text("无法连接到服务器!"))) << result.out;
}

}  // namespace
}  // namespace quillow::testing
