// The server on several listening sockets at once: one the library accepts
// on, the others through the added listeners' thread, as a socket unit with
// 127.0.0.1:80 and [::1]:80 or a host name with both addresses gives them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "service/http/listen_socket.h"
#include "support/raw_http.h"
#include "support/service_fixture.h"
#include "support/wait_until.h"

namespace quillow::testing {
namespace {

using namespace std::chrono_literals;

// GET /healthz over IPv6 to [::1]:`port`: the reply's bytes, or "" when
// nothing answers within a few seconds.
std::string healthz_over_ipv6(std::uint16_t port) {
  const int socket = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr = in6addr_loopback;
  std::string reply;
  const std::string request = get_request("/healthz");
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(socket, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    pollfd readable{socket, POLLIN, 0};
    char chunk[4096];
    ssize_t got = 0;
    while (reply.find("\r\n\r\nok") == std::string::npos && ::poll(&readable, 1, 5000) > 0 &&
           (got = ::recv(socket, chunk, sizeof chunk, 0)) > 0) {
      reply.append(chunk, static_cast<std::size_t>(got));
    }
  }
  ::close(socket);
  return reply;
}

TEST(Listeners, EverySocketIsServedUntilTheDrain) {
  std::vector<service::ListenSocket> sockets(2);
  std::string error;
  int bind_errno = 0;
  ASSERT_TRUE(service::bind_listen_socket("127.0.0.1", 0, sockets[0], error, bind_errno)) << error;
  const std::uint16_t port = sockets[0].port();
  if (!service::bind_listen_socket("[::1]", port, sockets[1], error, bind_errno))
    GTEST_SKIP() << "no [::1]:" << port << " here: " << error;
  service::Metrics metrics;
  service::RouteTable routes;
  routes.add("/healthz", service::RouteMethods::Read, [](const service::HttpRequest&) {
    service::HttpReply reply;
    reply.body = std::make_shared<const std::string>("ok");
    return reply;
  });
  service::HttpServer server(loopback_options(), routes, metrics);
  ASSERT_TRUE(server.start(std::move(sockets), error)) << error;
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(http_exchange(port, get_request("/healthz")).status(), 200);
    EXPECT_NE(healthz_over_ipv6(port).find("200 OK"), std::string::npos);
  }

  // Draining closes every listener of ours, the added ones at once; the
  // library's goes once its threads let go of it, within a bound.
  server.stop_accepting();
  EXPECT_EQ(healthz_over_ipv6(port), "");
  EXPECT_TRUE(wait_until([&] { return !TestConnection(port, 1s).connected(); }, 10s));
}

TEST(Listeners, BindsLiteralsAndNamesAndSaysWhyOneCannotBe) {
  struct Case {
    const char* host;
    bool binds;
  };
  for (const Case& row : {Case{"127.0.0.1", true}, Case{"localhost", true},
                          Case{"no-such-host.invalid", false}, Case{"[::1", false}}) {
    SCOPED_TRACE(row.host);
    std::vector<service::ListenSocket> sockets;
    std::string error;
    int bind_errno = 0;
    EXPECT_EQ(service::bind_listen_sockets(row.host, 0, sockets, error, bind_errno), row.binds);
    if (row.binds) {
      ASSERT_FALSE(sockets.empty());
      for (const service::ListenSocket& socket : sockets)
        EXPECT_EQ(socket.port(), sockets.front().port());
    } else {
      EXPECT_NE(error.find(row.host), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace quillow::testing
