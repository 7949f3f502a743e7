// The server's drain: after stop_accepting, no new connection is taken, and
// every request already on an accepted connection is answered in full.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/service_fixture.h"
#include "support/wait_until.h"

namespace quillow::testing {
namespace {

using namespace std::chrono_literals;

// Larger than the socket buffers between us, so the reply is still being
// sent while the test does not read.
constexpr std::size_t kLargeBodyBytes = 16 * 1024 * 1024;

TEST(HttpServerDrain, FinishesRequestsInFlightAndTakesNoNewConnection) {
  RunningService service;
  auto large = std::make_shared<const std::string>(kLargeBodyBytes, 'q');
  service.routes.add("/large", service::RouteMethods::Read, [&](const service::HttpRequest&) {
    return service::HttpReply{200, "application/octet-stream", large, {}, std::nullopt, nullptr};
  });
  service::HttpServer& server = service.server;

  // Idle after a reply on a kept-alive connection: holds nothing up.
  TestConnection idle(service.port());
  ASSERT_TRUE(idle.send_text(get_request("/healthz")));
  ASSERT_TRUE(read_response(idle).complete);
  ASSERT_TRUE(wait_until([&] { return server.drained(); }, 5s));
  // Accepted, its request not sent yet.
  TestConnection early(service.port());
  ASSERT_TRUE(wait_until([&] { return !server.drained(); }, 5s));
  // A long download, its reply begun.
  TestConnection download(service.port());
  ASSERT_TRUE(download.send_text(get_request("/large")));
  std::string head;
  while (!head.ends_with("\r\n\r\n")) {
    std::optional<char> byte = download.receive_byte();
    ASSERT_TRUE(byte) << head;
    head.push_back(*byte);
  }
  ASSERT_NE(head.find("Content-Length: " + std::to_string(kLargeBodyBytes)), std::string::npos);

  server.stop_accepting();

  // The library's threads let go of the socket once they wake from poll.
  EXPECT_TRUE(wait_until([&] { return !TestConnection(service.port(), 1s).connected(); }, 5s));
  ASSERT_TRUE(early.send_text(get_request("/healthz")));
  RawResponse late = read_response(early);
  EXPECT_TRUE(late.complete);
  EXPECT_EQ(late.body, "ok");
  EXPECT_NE(late.head.find("\r\nConnection: close\r\n"), std::string::npos) << late.head;
  EXPECT_FALSE(server.drained());  // the download still runs

  EXPECT_EQ(download.receive_bytes(kLargeBodyBytes), *large);
  EXPECT_TRUE(wait_until([&] { return server.drained(); }, 5s));
}

}  // namespace
}  // namespace quillow::testing
