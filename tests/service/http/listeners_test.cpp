// The server on several listening sockets at once, all accepted by one
// thread, as a socket unit with 127.0.0.1:80 and [::1]:80 or a host name
// with both addresses gives them; and what a new connection wakes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/http/listen_socket.h"
#include "service/http/unique_fd.h"
#include "support/raw_http.h"
#include "support/service_fixture.h"
#include "support/wait_until.h"

namespace quillow::testing {
namespace {

using namespace std::chrono_literals;

// GET /healthz over IPv6 to [::1]:`port`: the reply's bytes, or "" when
// nothing answers within a few seconds.
// A connection to [::1]:`port` that has sent GET /healthz; closed when the
// connect or the send failed.
service::UniqueFd healthz_sent_over_ipv6(std::uint16_t port) {
  service::UniqueFd socket(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr = in6addr_loopback;
  const std::string request = get_request("/healthz");
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.size()))
    socket.reset();
  return socket;
}

// The reply's bytes on `socket`, or "" when it closes or nothing comes
// within a few seconds.
std::string healthz_reply(const service::UniqueFd& socket) {
  std::string reply;
  if (!socket.is_open()) return reply;
  pollfd readable{socket.get(), POLLIN, 0};
  char chunk[4096];
  ssize_t got = 0;
  while (reply.find("\r\n\r\nok") == std::string::npos && ::poll(&readable, 1, 5000) > 0 &&
         (got = ::recv(socket.get(), chunk, sizeof chunk, 0)) > 0) {
    reply.append(chunk, static_cast<std::size_t>(got));
  }
  return reply;
}

// GET /healthz over IPv6 to [::1]:`port`: the reply's bytes, or "" when
// nothing answers within a few seconds.
std::string healthz_over_ipv6(std::uint16_t port) {
  return healthz_reply(healthz_sent_over_ipv6(port));
}

// A server with /healthz on 127.0.0.1:port and [::1]:port.
struct TwoSocketServer {
  service::Metrics metrics;
  service::RouteTable routes;
  std::unique_ptr<service::HttpServer> server;
  std::uint16_t port = 0;
};

// Binds 127.0.0.1:port and [::1]:port; false with a reason in `why_not`.
bool bind_two_sockets(std::vector<service::ListenSocket>& sockets, std::string& why_not) {
  sockets.resize(2);
  int bind_errno = 0;
  if (!service::bind_listen_socket("127.0.0.1", 0, sockets[0], why_not, bind_errno)) return false;
  if (service::bind_listen_socket("[::1]", sockets[0].port(), sockets[1], why_not, bind_errno))
    return true;
  why_not = "no [::1]:" + std::to_string(sockets[0].port()) + " here: " + why_not;
  return false;
}

std::unique_ptr<TwoSocketServer> start_on(std::vector<service::ListenSocket> sockets,
                                          service::ServerOptions options, std::string& why_not) {
  auto rig = std::make_unique<TwoSocketServer>();
  rig->port = sockets[0].port();
  rig->routes.add("/healthz", service::RouteMethods::Read, [](const service::HttpRequest&) {
    service::HttpReply reply;
    reply.body = std::make_shared<const std::string>("ok");
    return reply;
  });
  rig->server =
      std::make_unique<service::HttpServer>(std::move(options), rig->routes, rig->metrics);
  if (!rig->server->start(std::move(sockets), why_not)) return {};
  return rig;
}

// Stops the server on a thread of its own: false when that takes longer
// than `limit`, and the server is then left to the hung thread (leaked), so
// that the test fails instead of hanging.
bool stops_within(std::unique_ptr<TwoSocketServer>& rig, std::chrono::seconds limit) {
  auto stopped = std::make_shared<std::promise<void>>();
  std::future<void> done = stopped->get_future();
  TwoSocketServer* raw = rig.get();
  std::thread([raw, stopped] {
    raw->server->stop();
    stopped->set_value();
  }).detach();
  if (done.wait_for(limit) == std::future_status::ready) return true;
  static_cast<void>(rig.release());
  return false;
}

TEST(Listeners, EverySocketIsServedUntilTheDrain) {
  std::vector<service::ListenSocket> sockets;
  std::string why_not;
  if (!bind_two_sockets(sockets, why_not)) GTEST_SKIP() << why_not;
  std::unique_ptr<TwoSocketServer> rig = start_on(std::move(sockets), loopback_options(), why_not);
  ASSERT_TRUE(rig) << why_not;
  const std::uint16_t port = rig->port;
  service::HttpServer& server = *rig->server;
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

// Connections past the limit that arrive together on the second socket are
// closed by us, not refused by the library: a refusal of connections handed
// to it left that thread blind to its other connections closing, so it
// served no more and never stopped.
TEST(Listeners, ABurstPastTheLimitOnTheSecondSocketLeavesTheServerServingAndStopping) {
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    service::ServerOptions options = loopback_options();
    options.threads = threads;
    options.max_connections = 4;
    options.max_connections_per_address = 0;
    std::vector<service::ListenSocket> sockets;
    std::string why_not;
    if (!bind_two_sockets(sockets, why_not)) GTEST_SKIP() << why_not;
    const std::uint16_t port = sockets[0].port();
    // Waiting in the backlog before the start, they are accepted and handed
    // over in one go.
    std::vector<service::UniqueFd> burst;
    for (unsigned i = 0; i < options.max_connections + 2; ++i)
      burst.push_back(healthz_sent_over_ipv6(port));
    std::unique_ptr<TwoSocketServer> rig = start_on(std::move(sockets), options, why_not);
    ASSERT_TRUE(rig) << why_not;

    std::size_t served = 0;
    for (const service::UniqueFd& connection : burst)
      served += healthz_reply(connection).find("200 OK") != std::string::npos ? 1 : 0;
    EXPECT_EQ(served, options.max_connections);
    // Full: neither socket serves one more.
    EXPECT_EQ(healthz_over_ipv6(port), "");
    EXPECT_NE(http_exchange(port, get_request("/healthz")).status(), 200);

    burst.clear();
    EXPECT_TRUE(wait_until(
        [&] { return healthz_over_ipv6(port).find("200 OK") != std::string::npos; }, 10s));
    EXPECT_TRUE(wait_until(
        [&] { return http_exchange(port, get_request("/healthz")).status() == 200; }, 10s));
    EXPECT_TRUE(stops_within(rig, 10s)) << "the server did not stop";
  }
}

// The server threads of this process that have gone to sleep and been woken
// so far, by thread id, with how often.
std::map<std::string, long> wakeups_by_server_thread() {
  std::map<std::string, long> wakeups;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream name_file(task.path() / "comm");
    std::string name;
    std::getline(name_file, name);
    if (name.rfind("MHD", 0) != 0) continue;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        wakeups[task.path().filename()] = std::stol(line.substr(line.find(':') + 1));
    }
  }
  return wakeups;
}

// How often the library's server threads of this process have gone to
// sleep and been woken so far, all together.
long server_thread_wakeups() {
  long total = 0;
  for (const auto& [thread, count] : wakeups_by_server_thread()) total += count;
  return total;
}

// A server of 12 threads on a free port of 127.0.0.1; null, and why, when it
// cannot be had.
std::unique_ptr<TwoSocketServer> twelve_threads_on_loopback(std::string& why_not) {
  service::ServerOptions options = loopback_options();
  options.threads = 12;
  std::vector<service::ListenSocket> sockets(1);
  int bind_errno = 0;
  if (!service::bind_listen_socket("127.0.0.1", 0, sockets[0], why_not, bind_errno)) return nullptr;
  return start_on(std::move(sockets), options, why_not);
}

// Each new connection wakes the one server thread it is given to, not every
// thread: with the threads all polling the listening socket, 100
// connections to 12 threads woke them some 1,300 times; handed over, about 200.
TEST(Listeners, ANewConnectionWakesOneServerThreadNotEvery) {
  std::string why_not;
  std::unique_ptr<TwoSocketServer> rig = twelve_threads_on_loopback(why_not);
  ASSERT_TRUE(rig) << why_not;
  ASSERT_EQ(http_exchange(rig->port, get_request("/healthz")).status(), 200);
  constexpr int kConnections = 100;
  const long before = server_thread_wakeups();
  for (int i = 0; i < kConnections; ++i)
    ASSERT_EQ(http_exchange(rig->port, get_request("/healthz")).status(), 200);
  EXPECT_LT(server_thread_wakeups() - before, 5 * kConnections);
}

// A client's connections one after another, from one CPU, are served by one
// thread (the one placed by that CPU), not by each of the idle threads in turn.
TEST(Listeners, OneClientsConnectionsOneAfterAnotherKeepToOneServerThread) {
  std::string why_not;
  std::unique_ptr<TwoSocketServer> rig = twelve_threads_on_loopback(why_not);
  ASSERT_TRUE(rig) << why_not;
  int served = 0;
  int woken = 0;
  std::thread client([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
    for (int i = 0; i < 5; ++i) http_exchange(rig->port, get_request("/healthz"));
    const std::map<std::string, long> before = wakeups_by_server_thread();
    for (int i = 0; i < 50; ++i)
      served += http_exchange(rig->port, get_request("/healthz")).status() == 200;
    for (const auto& [thread, count] : wakeups_by_server_thread()) {
      const auto earlier = before.find(thread);
      if (earlier == before.end() || earlier->second != count) ++woken;
    }
  });
  client.join();
  EXPECT_EQ(served, 50);
  // Each in turn wakes all 12. On a loaded machine a thread may see a close
  // late and lose a connection or two to another.
  EXPECT_LE(woken, 4) << "server threads woken for one client's 50 connections";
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
