/*
 * Drives ServiceClient over real sockets: connecting, sending a request whole, reading the reply,
 * and giving up when the other side stalls. Failures are thrown as constant texts; failure_of
 * turns them into values, and exchange wraps connect, send, read and close for the tests that need
 * the full sequence. Other tests put one end of a ready-made connection straight into the client's
 * sock, so that they control the peer themselves. The stalling cases set wait_limit on the client
 * before it connects and also check the time taken.
 */
#include "http/service_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http/transport_failures.h"
#include "platform/host.h"
#include "support/fake_server.h"
#include "support/test_sockets.h"

namespace quillow {
namespace {

using testing::Delivery;
using testing::FakeServer;
using testing::limit_receive_wait;
using testing::make_connected_pair;
using testing::Reply;
using testing::split_large_sends;

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kReceiveLimit{5000};
const std::string kOkReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Runs the action and returns the text it threw, or null if it finished. Exceptions of other types
// pass through and fail the test as unexpected.
const char* failure_of(const auto& action) {
  try {
    action();
  } catch (const char* message) {
    return message;
  }
  return nullptr;
}

std::string post_request(const std::string& body) {
  return "POST /cgi-bin/upload.pl HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Since 7 * 256 is a multiple of 256, the first term alone would repeat every 256 bytes. The
// slowly growing i / 251 breaks that: byte 0 is 0 but byte 256 is 1792 + 1, which narrows to 1. A
// lost, doubled or swapped block therefore shows up in a comparison.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

// One exchange as the conversion job makes it: connect, send, read, close.
const char* exchange(ServiceClient& client, const std::string& request,
                     std::unique_ptr<HttpResponse>& response) {
  const char* failure = failure_of([&] {
    client.open_connection();
    limit_receive_wait(client.sock, kReceiveLimit);
    client.send_request(request.data(), static_cast<std::int32_t>(request.size()), response);
  });
  // Outside the guarded action, so the socket is closed after a failure as well and the client is
  // ready for the next exchange.
  client.sock.close();
  return failure;
}

TEST(ServiceClient, EachExchangeSendsItsWholeRequestOnANewConnection) {
  FakeServer server(
      {Reply{kOkReply}, Reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}});
  ServiceClient client("127.0.0.1", server.port_text());
  const std::string upload = post_request(patterned(100000));
  const std::string download = "GET /png.php?i=0&j=5 HTTP/1.1\r\nHost: localhost\r\n\r\n";

  std::unique_ptr<HttpResponse> first, second;
  ASSERT_EQ(exchange(client, upload, first), nullptr);
  ASSERT_EQ(exchange(client, download, second), nullptr);
  EXPECT_EQ(first->status_code, "200");
  EXPECT_STREQ(first->body_text(), "ok");
  EXPECT_EQ(second->status_code, "404");
  // The server records requests in the order of its connections, so this shows both that the large
  // upload arrived whole and that nothing of it spilled into the second exchange.
  EXPECT_EQ(server.requests(), (std::vector<std::string>{upload, download}));
}

TEST(ServiceClient, StaysUsableAfterAFailedExchange) {
  // The first reply is cut after 10 bytes, inside the status line; the second connection gets it
  // in full. The same client object serves both.
  FakeServer server({Reply{kOkReply, Delivery::AllAtOnce, 10}, Reply{kOkReply}});
  ServiceClient client("127.0.0.1", server.port_text());
  const std::string request = post_request("abc");
  std::unique_ptr<HttpResponse> response;
  EXPECT_STREQ(exchange(client, request, response), kReceiveFailed);
  EXPECT_EQ(response, nullptr);
  ASSERT_EQ(exchange(client, request, response), nullptr);
  EXPECT_STREQ(response->body_text(), "ok");
  EXPECT_EQ(client.address, "127.0.0.1");
  EXPECT_EQ(client.port, server.port_text());
}

struct ConnectCase {
  const char* name;
  std::string address;
  std::string port_text;  // "{}" stands for the listening port
  int port_offset;        // added to the listening port
  const char* failure;
};

// With a listening port of 8080 the narrowing row passes 65536 + 8080 = 73616, whose low 16 bits
// are 8080 again. The text "http" has no digits and gives port 0, where the connect must fail.
const ConnectCase kConnectCases[] = {
    {"port_by_atoi_rules", "127.0.0.1", " \t+{};junk", 0, nullptr},
    {"port_narrowed_to_sixteen_bits", "127.0.0.1", "{}", 65536, nullptr},
    {"port_without_digits_is_zero", "127.0.0.1", "http", 0, kConnectFailed},
    {"host_name_is_looked_up", "localhost", "{}", 0, nullptr},
};

TEST(ServiceClient, ConnectsByAddressTextAndAtoiPort) {
  for (const ConnectCase& row : kConnectCases) {
    SCOPED_TRACE(row.name);
    FakeServer server({});
    std::string port = row.port_text;
    const std::size_t slot = port.find("{}");
    // Rows without the placeholder keep their text as it is, and their port_offset has no effect.
    if (slot != std::string::npos)
      port.replace(slot, 2, std::to_string(server.port() + row.port_offset));
    ServiceClient client(row.address, port);
    // Gives the client an open socket beforehand, so the test can see whether open_connection
    // replaces it or keeps it.
    auto earlier = make_connected_pair();
    client.sock = std::move(earlier.client_end);
    const std::intptr_t earlier_handle = client.sock.handle();

    EXPECT_STREQ(failure_of([&] { client.open_connection(); }), row.failure);
    if (row.failure == nullptr) {
      // Holds only if the new socket is opened while the old one is still open; if the old one
      // were closed first, the system could hand out the same number again.
      EXPECT_NE(client.sock.handle(), earlier_handle);
      client.sock.close();
      EXPECT_TRUE(server.wait_for_connections(1));  // the new socket reached the server
    } else {
      EXPECT_EQ(client.sock.handle(), earlier_handle);  // a failed attempt keeps the last socket
    }
  }
}

// A port nothing listens on: taken and given back at once.
std::string closed_port() {
  Socket listener = testing::listen_tcp("127.0.0.1", 0);
  return std::to_string(testing::local_port(listener));
}

TEST(ServiceClient, ConnectsToAnIpv6LiteralAndNamesEachFailedAttemptOnStandardError) {
  if (kHostIsWindows) GTEST_SKIP() << "the test listener takes IPv4 only on Windows";
  FakeServer server({}, "::1");
  ServiceClient ipv6("::1", server.port_text());
  EXPECT_EQ(failure_of([&] { ipv6.open_connection(); }), nullptr);
  ipv6.sock.close();
  EXPECT_TRUE(server.wait_for_connections(1));

  const std::string port = closed_port();
  struct RefusedCase {
    const char* address;
    std::string report;
  };
  // An IPv6 address is put in brackets so that the colon before the port can be told from those
  // inside the address.
  const RefusedCase cases[] = {
      {"127.0.0.1", "127.0.0.1:" + port + ": Connection refused\n"},
      {"::1", "[::1]:" + port + " (::1): Connection refused\n"},
  };
  for (const RefusedCase& row : cases) {
    SCOPED_TRACE(row.address);
    ServiceClient client(row.address, port);
    ::testing::internal::CaptureStderr();
    const char* failure = failure_of([&] { client.open_connection(); });
    // The captured text is compared whole, so a second report for the same attempt fails the row
    // too.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.report);
    EXPECT_STREQ(failure, kConnectFailed);
  }
}

TEST(ServiceClient, RequestAcceptedInPiecesIsSentWholeAndOnce) {
  if (kHostIsWindows)
    GTEST_SKIP()
        << "a blocking send on Windows takes the whole request or fails; it never returns part";
  auto pair = testing::make_slow_draining_tcp_pair();
  ServiceClient client("127.0.0.1", "80");
  client.sock = std::move(pair.client_end);
  limit_receive_wait(client.sock, kReceiveLimit);
  // A small buffer drained slowly: each send times out with part of the
  // request taken, so the client must go on from where the last one stopped.
  split_large_sends(client.sock, std::chrono::milliseconds(100));
  // At 2048 bytes per read with a pause of at least 1 ms each, 512 KiB takes 256 reads and so more
  // than 256 ms, well beyond the 100 ms send time-out. That makes partial sends happen.
  const std::string request = patterned(512 * 1024);

  std::string received;
  std::thread service([&] {
    // The deadline lets the thread finish even if the client stops sending early, so that the join
    // below returns. The reply goes out after the loop, once the request has been read or given up
    // on.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    char piece[2048];
    while (received.size() < request.size() && Clock::now() < deadline) {
      const long got = receive_some(pair.peer_end, piece, sizeof piece);
      if (got <= 0) break;
      received.append(piece, static_cast<std::size_t>(got));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    (void)send_some(pair.peer_end, kOkReply.data(), kOkReply.size());
  });
  std::unique_ptr<HttpResponse> response;
  const char* failure = failure_of([&] {
    client.send_request(request.data(), static_cast<std::int32_t>(request.size()), response);
  });
  // Joins before the checks: the thread writes to received without a lock, so the string may be
  // read here only after the thread has ended.
  service.join();
  EXPECT_EQ(failure, nullptr) << failure;
  EXPECT_TRUE(received == request) << "received " << received.size() << " of " << request.size();
  ASSERT_NE(response, nullptr);
  EXPECT_STREQ(response->body_text(), "ok");
}

TEST(ServiceClient, SendToAPeerThatClosedFailsAtOnce) {
  auto pair = make_connected_pair();
  ServiceClient client("127.0.0.1", "80");
  client.sock = std::move(pair.client_end);
  limit_receive_wait(client.sock, kReceiveLimit);
  // Closed before the first byte is sent, so the error has to surface while sending. A client that
  // ignored it would go on to the reply and report kReceiveFailed instead.
  pair.peer_end.close();
  const std::string request = post_request(patterned(64 * 1024));
  std::unique_ptr<HttpResponse> response;
  EXPECT_STREQ(failure_of([&] {
                 client.send_request(request.data(), static_cast<std::int32_t>(request.size()),
                                     response);
               }),
               kSendFailed);
  EXPECT_EQ(response, nullptr);
}

TEST(ServiceClient, EmptyRequestSendsNothingAndStillReadsTheReply) {
  // A negative length counts as empty, just like 0. The pointer still leads to real text, so a
  // client that sent any of it would be noticed at the peer.
  for (const std::int32_t request_length : {0, -5}) {
    SCOPED_TRACE(request_length);
    auto pair = make_connected_pair();
    ServiceClient client("127.0.0.1", "80");
    client.sock = std::move(pair.client_end);
    limit_receive_wait(client.sock, kReceiveLimit);
    // Kept short because the last receive in this test is expected to run into it.
    limit_receive_wait(pair.peer_end, std::chrono::milliseconds(100));
    // The reply is placed on the connection before the client reads, so no second thread is
    // needed.
    ASSERT_EQ(send_some(pair.peer_end, kOkReply.data(), kOkReply.size()),
              static_cast<long>(kOkReply.size()));

    std::unique_ptr<HttpResponse> response;
    const char* failure =
        failure_of([&] { client.send_request("unsent", request_length, response); });
    ASSERT_EQ(failure, nullptr) << failure;
    EXPECT_STREQ(response->body_text(), "ok");
    char byte;
    // A negative result means the wait ended with nothing received. Zero would mean a closed
    // connection, and 1 a byte that should not have been sent.
    EXPECT_LT(receive_some(pair.peer_end, &byte, 1), 0) << "the client sent something";
  }
}

// A service that accepts and then says nothing, or never reads, costs the
// client one wait limit: the receive fails as a failed receive does, the send
// as a failed send does.
constexpr std::chrono::milliseconds kShortWaitLimit{300};
// Far past the wait limit; a client without one is seen well before it ends.
constexpr std::chrono::seconds kServiceSilence{10};
// Lies between the 300 ms limit and the 10 s silence, which leaves a slow machine room while still
// exposing a client that waits for the peer to act.
constexpr std::chrono::seconds kGiveUpWithin{5};

// One exchange through open_connection, as the job makes it, with a short wait limit.
void expect_exchange_to_give_up(const std::string& port, const std::string& request,
                                const char* expected_failure) {
  ServiceClient client("127.0.0.1", port);
  // Set before open_connection, because the limit covers the connect as well as the later send and
  // receive.
  client.wait_limit = kShortWaitLimit;
  std::unique_ptr<HttpResponse> response;
  const auto started = Clock::now();
  const char* failure = failure_of([&] {
    client.open_connection();
    client.send_request(request.data(), static_cast<std::int32_t>(request.size()), response);
  });
  client.sock.close();
  EXPECT_STREQ(failure, expected_failure);
  EXPECT_EQ(response, nullptr);
  EXPECT_LT(Clock::now() - started, kGiveUpWithin);
}

// A listener that never accepts answers connections until its backlog is
// full and then no more: the next connect ends after the wait limit, as a
// send would, and standard error says so.
TEST(ServiceClient, ConnectThatIsNeverAnsweredEndsAfterTheWaitLimit) {
  const Socket listener = testing::listen_tcp("127.0.0.1", 0);
  const std::string port = std::to_string(testing::local_port(listener));
  std::vector<Socket> waiting;  // the connections the backlog holds
  const char* failure = nullptr;
  std::string told;
  Clock::duration failed_after{};
  // How many connections a backlog holds depends on the system, so the loop connects until one
  // attempt fails. If all 100 succeed, failure stays null and the check below reports it.
  for (int attempt = 0; attempt < 100 && failure == nullptr; ++attempt) {
    ServiceClient client("127.0.0.1", port);
    client.wait_limit = kShortWaitLimit;
    ::testing::internal::CaptureStderr();
    // Restarted for each attempt, so failed_after ends up as the time of the failing connect
    // alone.
    const auto started = Clock::now();
    failure = failure_of([&] { client.open_connection(); });
    failed_after = Clock::now() - started;
    told = ::testing::internal::GetCapturedStderr();
    // Keeps the connected socket open; dropping it with its client would close a connection the
    // test needs waiting in the backlog.
    if (failure == nullptr) waiting.push_back(std::move(client.sock));
  }
  EXPECT_STREQ(failure, kConnectFailed);
  EXPECT_EQ(told, "127.0.0.1:" + port + ": Connection timed out\n");
  EXPECT_LT(failed_after, kGiveUpWithin);
}

TEST(ServiceClient, SilentServiceFailsTheReceiveAfterTheWaitLimit) {
  // The reply is complete but held back for the length of the silence, so the client sees a
  // service that took the request and does not answer.
  FakeServer server({Reply{kOkReply, Delivery::AllAtOnce, std::string::npos, kServiceSilence}});
  const std::string request = post_request("abc");
  expect_exchange_to_give_up(server.port_text(), request, kReceiveFailed);
  // Shows that the request had arrived in full, so the time-out belongs to the receive and not to
  // the send.
  EXPECT_EQ(server.requests(), std::vector<std::string>{request});
}

// Closes the listener after kServiceSilence unless stopped first, which resets
// the connection it never accepted: a send without a time-out ends then
// instead of never.
class ListenerGuard {
 public:
  // The listener is moved into the thread's function, which then owns it; the lambda is mutable so
  // that it may close its own copy. Waiting in steps of 20 ms lets the destructor return soon
  // instead of after the full silence.
  explicit ListenerGuard(Socket listener)
      : worker([this, owned = std::move(listener)]() mutable {
          const auto end = Clock::now() + kServiceSilence;
          while (!stopping && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          owned.close();
        }) {}
  // The flag has to be set before the join, or the join would last until the silence is over.
  // Without the join, destroying the running thread would end the program.
  ~ListenerGuard() {
    stopping = true;
    worker.join();
  }
  // The thread holds a pointer to this object and reads its flag, so the object must stay where it
  // is.
  ListenerGuard(const ListenerGuard&) = delete;
  ListenerGuard& operator=(const ListenerGuard&) = delete;

 private:
  // Declared before worker on purpose: members are initialized in this order, so the flag exists
  // before the thread first reads it.
  std::atomic<bool> stopping{false};
  std::thread worker;
};

TEST(ServiceClient, ServiceThatNeverReadsFailsTheSendAfterTheWaitLimit) {
  // Connections wait in the backlog, never accepted, never read: the kernel
  // takes some hundred KiB of the request and then no more.
  Socket listener = testing::listen_tcp("127.0.0.1", 0);
  // The port has to be read before the next line moves the listener away.
  const std::string port = std::to_string(testing::local_port(listener));
  ListenerGuard guard(std::move(listener));
  // 32 MiB is far more than the kernel buffers, so the send must block and run into its limit.
  expect_exchange_to_give_up(port, post_request(patterned(32 * 1024 * 1024)), kSendFailed);
}

}  // namespace
}  // namespace quillow
