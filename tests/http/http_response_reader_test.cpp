/*
 * Checks how replies arriving on a loopback connection are cut into status line, headers and body,
 * and which replies end in a failure message. A table row's text goes through fetch_reply to a
 * FakeServer, which plays it to a ServiceClient; the outcome is a Fetched with the response or the
 * failure, plus the bytes still unread on the socket. Table rows run under both deliveries, so a
 * result must not depend on how the reply is split. One test runs its own listener and sender
 * thread to keep the connection open.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/service_client.h"
#include "http/transport_failures.h"
#include "support/compression.h"
#include "support/fake_server.h"
#include "support/test_sockets.h"

namespace quillow {
namespace {

using testing::accept_connection;
using testing::Delivery;
using testing::FakeServer;
using testing::limit_receive_wait;
using testing::listen_tcp;
using testing::local_port;
using testing::Reply;
using testing::send_small_writes_at_once;

// With one byte per write, a line end, a chunk size or the body can be split across receives,
// which a reader that expects whole lines would get wrong.
constexpr Delivery kDeliveries[] = {Delivery::AllAtOnce, Delivery::OneBytePerWrite};
// A reader that waits for bytes that never come fails the row instead of hanging.
constexpr std::chrono::milliseconds kReceiveLimit{5000};
// Ends drain even if a peer keeps sending. The size is checked before each receive, so the result
// can exceed this by up to one piece less a byte.
constexpr std::size_t kLargestLeftover = 1024 * 1024;

// Holds one of two outcomes: a response with a null failure, or a failure text with a null
// response. The leftover is read after a successful exchange only, so it stays empty beside a
// failure.
struct Fetched {
  std::unique_ptr<HttpResponse> response;
  const char* failure = nullptr;
  std::string leftover;  // what the reader left on the connection
};

// Reads until the peer closes, an error occurs or the receive limit runs out; the three look alike
// here. Set the receive limit on the socket first, or a peer that stays open and silent would
// block this loop.
std::string drain(Socket& socket) {
  std::string rest;
  char piece[4096];
  while (rest.size() < kLargestLeftover) {
    const long received = receive_some(socket, piece, sizeof piece);
    if (received <= 0) break;
    rest.append(piece, static_cast<std::size_t>(received));
  }
  return rest;
}

// Makes one exchange and turns a thrown message into a value the tests can compare. A failed
// connect is outside the try block, so it leaves this function as an exception instead of being
// recorded as a reader failure.
Fetched fetch_once(const FakeServer& server) {
  ServiceClient client("127.0.0.1", server.port_text());
  client.open_connection();
  // Must follow open_connection, which puts a new socket in the client; a limit set earlier would
  // belong to the socket it replaces.
  limit_receive_wait(client.sock, kReceiveLimit);
  const std::string request = "GET /png.php?i=0&j=1 HTTP/1.1\r\nHost: localhost\r\n\r\n";
  Fetched fetched;
  try {
    client.send_request(request.data(), static_cast<std::int32_t>(request.size()),
                        fetched.response);
    // Has to come before the close below, since unread bytes are lost with the socket.
    fetched.leftover = drain(client.sock);
  } catch (const char* message) {
    fetched.failure = message;
  }
  client.sock.close();
  return fetched;
}

// The server is a local, so it outlives the whole exchange and is torn down before the next row
// starts.
Fetched fetch_reply(const std::string& reply, Delivery delivery) {
  FakeServer server({Reply{reply, delivery}});
  return fetch_once(server);
}

// Returns the counted part of the body and checks its storage on the way: for "abc" the length is
// 3 and the stored size 4. The checks are EXPECT because ASSERT needs a function returning void,
// so the empty case needs its own return before back() is called.
std::string body_of(const HttpResponse& response) {
  // The stored body always ends with one zero byte that is not counted.
  EXPECT_EQ(response.body.size(), static_cast<std::size_t>(response.body_length) + 1);
  if (response.body.empty()) return "<no body stored>";
  EXPECT_EQ(response.body.back(), '\0');
  return std::string(response.body.data(), static_cast<std::size_t>(response.body_length));
}

struct StatusLineCase {
  const char* name;
  std::string reply;
  std::string version, status_code, reason;
  std::string leftover;
};

// In the row with two spaces the first ends the version and the second follows at once, so the
// code is empty and "200 OK" becomes the reason. In the last row the Content-Length line is used
// up as code and reason; no such header is stored, so "hi" is not taken as a body and stays on the
// connection.
const StatusLineCase kStatusLineCases[] = {
    {"version_code_and_reason", "HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1", "200", "OK", ""},
    {"reason_keeps_its_spaces", "HTTP/1.0 404 Not  Found \r\n\r\n", "HTTP/1.0", "404",
     "Not  Found ", ""},
    {"empty_reason", "HTTP/1.1 204 \r\n\r\n", "HTTP/1.1", "204", "", ""},
    {"two_spaces_give_an_empty_code", "HTTP/1.1  200 OK\r\n\r\n", "HTTP/1.1", "", "200 OK", ""},
    // Only a space ends the code, so it runs on into the next line.
    {"code_directly_followed_by_the_line_end", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nhi",
     "HTTP/1.1", "200\r\nContent-Length:", "2", "hi"},
};

TEST(HttpResponseReader, StatusLineSplitsAtItsFirstTwoSpaces) {
  for (const StatusLineCase& row : kStatusLineCases) {
    for (Delivery delivery : kDeliveries) {
      SCOPED_TRACE(std::string(row.name) + " / " + to_string(delivery));
      const Fetched fetched = fetch_reply(row.reply, delivery);
      // Must be an ASSERT: after a failure the response is null and the lines below would
      // dereference it. The message is streamed only if the assertion fails, when the pointer is
      // not null.
      ASSERT_EQ(fetched.failure, nullptr) << fetched.failure;
      EXPECT_EQ(fetched.response->version, row.version);
      EXPECT_EQ(fetched.response->status_code, row.status_code);
      EXPECT_EQ(fetched.response->reason, row.reason);
      EXPECT_EQ(fetched.leftover, row.leftover);
    }
  }
}

// The header lines include the empty line that ends the block, and any body bytes after it.
struct HeaderCase {
  const char* name;
  std::string header_lines;  // after the status line
  std::map<std::string, std::string> headers;
  std::string body, leftover;
};

// clang-format off
const HeaderCase kHeaderCases[] = {
    {"names_and_values_as_received",
     "Content-Type: text/plain\r\nX-Spaced:  a b \r\nContent-Length: 0\r\n\r\n",
     {{"Content-Length", "0"}, {"Content-Type", "text/plain"}, {"X-Spaced", " a b "}}, "", ""},
    {"byte_after_the_colon_is_always_dropped", "X-Tight:value\r\n\r\n", {{"X-Tight", "alue"}}, "", ""},
    // The dropped byte is the carriage return, so the value runs on.
    {"colon_directly_followed_by_the_line_end", "X-Empty:\r\nContent-Length: 3\r\n\r\nabc",
     {{"X-Empty", "\nContent-Length: 3"}}, "", "abc"},
    {"later_field_of_the_same_name_replaces", "X-A: 1\r\nX-A: 2\r\n\r\n", {{"X-A", "2"}}, "", ""},
    {"names_keep_their_letter_case", "content-length: 3\r\n\r\nabc", {{"content-length", "3"}}, "", "abc"},
    {"blank_before_the_colon_is_part_of_the_name", "Content-Length : 3\r\n\r\nabc",
     {{"Content-Length ", "3"}}, "", "abc"},
};
// clang-format on

TEST(HttpResponseReader, HeaderFieldsAreStoredExactlyAsReceived) {
  // Rows whose length field has an unusual name show that storing a field and using it are
  // separate. "content-length: 3" and "Content-Length : 3" both land in the map, but neither
  // matches the exact name used for framing, so the body is empty and "abc" is left over.
  for (const HeaderCase& row : kHeaderCases) {
    for (Delivery delivery : kDeliveries) {
      SCOPED_TRACE(std::string(row.name) + " / " + to_string(delivery));
      const Fetched fetched = fetch_reply("HTTP/1.1 200 OK\r\n" + row.header_lines, delivery);
      ASSERT_EQ(fetched.failure, nullptr) << fetched.failure;
      // Compares whole maps, so a surplus field fails the row just as a lost or altered one does.
      EXPECT_EQ(fetched.response->headers, row.headers);
      EXPECT_EQ(body_of(*fetched.response), row.body);
      EXPECT_EQ(fetched.leftover, row.leftover);
    }
  }
}

struct FramingCase {
  const char* name;
  std::string after_status_line;
  std::string body;
  std::string leftover;  // the reader never takes a byte past the response
};

// Content-Length is looked at first: with it present, even the coding "gzip" causes no failure. A
// size of "1;" is 1 * 16 + 0 = 16 bytes. After the last chunk's size line exactly two bytes are
// taken whatever they are, so of "X-Trailer: 1" the "X-" goes and "Trailer: 1" remains. An empty
// size line has no digits, which makes it size 0 and so the last chunk.
const FramingCase kFramingCases[] = {
    {"content_length", "Content-Length: 5\r\n\r\nhelloEXTRA", "hello", "EXTRA"},
    {"content_length_by_atoi_rules", "Content-Length:   +3xyz\r\n\r\nabcd", "abc", "d"},
    {"zero_content_length_reads_nothing", "Content-Length: 0\r\n\r\nrest", "", "rest"},
    {"later_content_length_wins", "Content-Length: 9\r\nContent-Length: 3\r\n\r\nabcdef", "abc",
     "def"},
    {"content_length_beats_any_coding", "Transfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc",
     "abc", ""},
    {"two_chunks_join_in_order",
     "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n5\r\ndefgh\r\n0\r\n\r\nrest", "abcdefgh",
     "rest"},
    {"hex_digits_in_either_case",
     "Transfer-Encoding: chunked\r\n\r\na\r\n0123456789\r\nA\r\n9876543210\r\n0\r\n\r\n",
     "01234567899876543210", ""},
    {"space_ends_the_size_and_the_rest_is_skipped",
     "Transfer-Encoding: chunked\r\n\r\n3 ;name=value\r\nabc\r\n0 ; last\r\n\r\n", "abc", ""},
    // A byte that is no digit still shifts the size: "1;" is 0x10.
    {"other_bytes_count_as_zero_digits",
     "Transfer-Encoding: chunked\r\n\r\n1;\r\n0123456789abcdef\r\n0\r\n\r\n", "0123456789abcdef",
     ""},
    {"empty_size_line_is_the_last_chunk",
     "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n\r\n\r\nrest", "abc", "rest"},
    {"trailer_is_read_only_two_bytes_far",
     "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\n", "abc",
     "Trailer: 1\r\n\r\n"},
    {"no_framing_header_no_body", "\r\nbytes the reader must leave alone", "",
     "bytes the reader must leave alone"},
};

TEST(HttpResponseReader, BodyIsFramedByLengthOrChunks) {
  for (const FramingCase& row : kFramingCases) {
    for (Delivery delivery : kDeliveries) {
      SCOPED_TRACE(std::string(row.name) + " / " + to_string(delivery));
      const Fetched fetched = fetch_reply("HTTP/1.1 200 OK\r\n" + row.after_status_line, delivery);
      ASSERT_EQ(fetched.failure, nullptr) << fetched.failure;
      EXPECT_EQ(body_of(*fetched.response), row.body);
      // Together with the body check this pins both ends of the framing: a reader that takes one
      // byte too many can still store the right body, but its leftover is then short.
      EXPECT_EQ(fetched.leftover, row.leftover);
    }
  }
}

struct FailureCase {
  const char* name;
  std::string reply;
  const char* failure;
};

// The cap is 67108864 bytes, hexadecimal 4000000. In the row that adds up chunks, 3 + 0x3FFFFFE is
// 3 + 67108862 = 67108865, one too many although each chunk alone is within the cap. Oversized
// rows carry no data after the size, so the reader must refuse on the size itself; if it first
// waited for the body, the outcome would be kReceiveFailed.
const FailureCase kFailureCases[] = {
    {"status_line_end_without_line_feed", "HTTP/1.1 200 OK\rX\n\r\n", kMalformedStatusLine},
    {"coding_in_other_letter_case",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n0\r\n\r\n", kUnknownTransferCoding},
    {"coding_with_a_trailing_space",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked \r\n\r\n0\r\n\r\n", kUnknownTransferCoding},
    {"coding_list", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
     kUnknownTransferCoding},
    {"negative_length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", kInvalidBodyLength},
    // Wrapped to 32 bits this would read as 0 and pass.
    {"length_beyond_any_int", "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n",
     kInvalidBodyLength},
    {"length_one_past_the_cap", "HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\n",
     kInvalidBodyLength},
    // Wrapped to 32 bits this would read as the last chunk and pass.
    {"chunk_size_beyond_32_bits",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000000\r\n", kInvalidBodyLength},
    {"chunk_one_past_the_cap", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4000001\r\n",
     kInvalidBodyLength},
    {"chunks_adding_up_past_the_cap",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n3FFFFFE\r\n",
     kInvalidBodyLength},
    {"peer_closes_before_any_byte", "", kReceiveFailed},
    {"peer_closes_mid_body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", kReceiveFailed},
};

TEST(HttpResponseReader, MalformedTruncatedOrOversizedReplyFailsWithItsMessage) {
  for (const FailureCase& row : kFailureCases) {
    for (Delivery delivery : kDeliveries) {
      SCOPED_TRACE(std::string(row.name) + " / " + to_string(delivery));
      const Fetched fetched = fetch_reply(row.reply, delivery);
      // Compares the texts and accepts null, so a reply that is wrongly taken as good is reported
      // as a mismatch instead of crashing the test.
      EXPECT_STREQ(fetched.failure, row.failure);
      EXPECT_EQ(fetched.response, nullptr);
    }
  }
}

// Every prefix of a chunked reply: status line, header, size lines, data and
// the final empty line.
TEST(HttpResponseReader, ReplyCutShortByThePeerFailsAtEveryPoint) {
  const std::string reply =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
  // Stops one short of the full length, since the complete reply would succeed. Zero is included:
  // a close before the first byte must fail in the same way.
  for (std::size_t kept = 0; kept < reply.size(); ++kept) {
    SCOPED_TRACE("closed after " + std::to_string(kept) + " bytes");
    FakeServer server({Reply{reply, Delivery::AllAtOnce, kept}});
    EXPECT_STREQ(fetch_once(server).failure, kReceiveFailed);
  }
}

// The lengths are written out in the replies: 67108864 in decimal, and twice 2000000 in
// hexadecimal, which is 33554432 each. They have to be changed along with kMaxBodyLength. The body
// goes in one write because sending this much byte by byte would take far too long.
TEST(HttpResponseReader, BodyOfExactlyTheCapIsKept) {
  const std::string body(kMaxBodyLength, 'q');
  const std::string half(kMaxBodyLength / 2, 'q');
  const std::string by_length = "HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n\r\n" + body;
  const std::string by_chunks = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2000000\r\n" +
                                half + "\r\n2000000\r\n" + half + "\r\n0\r\n\r\n";
  for (const std::string& reply : {by_length, by_chunks}) {
    const Fetched fetched = fetch_reply(reply, Delivery::AllAtOnce);
    ASSERT_EQ(fetched.failure, nullptr) << fetched.failure;
    EXPECT_EQ(fetched.response->body_length, static_cast<std::int32_t>(kMaxBodyLength));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 64 MiB.
    EXPECT_TRUE(body_of(*fetched.response) == body);
  }
}

TEST(HttpResponseReader, HeaderBlockPastItsCapFails) {
  // The value alone is as long as the cap, so the line with its name and line end is over it
  // whatever else is counted.
  const std::string long_line = "X-Long: " + std::string(kMaxHeadLength, 'v') + "\r\n";
  const Fetched fetched =
      fetch_reply("HTTP/1.1 200 OK\r\n" + long_line + "\r\n", Delivery::AllAtOnce);
  EXPECT_STREQ(fetched.failure, kHeaderTooLong);
}

// The reader peeks at what has arrived and takes out of the socket only the
// response's own bytes: what the peer sends after it stays there, unread,
// while the connection is still open, however the response is cut up.
TEST(HttpResponseReader, LeavesWhatFollowsTheResponseInTheOpenConnection) {
  const std::string replies[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n1\r\nc\r\n0\r\n\r\n"};
  const std::string following = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n";
  for (const std::string& reply : replies) {
    for (Delivery delivery : kDeliveries) {
      // The status line with its line end is 17 bytes long, so the trace shows the start of the
      // framing header, which tells the two replies apart.
      SCOPED_TRACE(reply.substr(17, 20) + " / " + to_string(delivery));
      // Port 0 lets the system choose a free port; local_port then tells which one it was.
      Socket listener = listen_tcp("127.0.0.1", 0);
      ServiceClient client("127.0.0.1", std::to_string(local_port(listener)));
      client.open_connection();
      limit_receive_wait(client.sock, kReceiveLimit);
      // Accepting after connecting on the same thread works because the system completes the
      // connection while it waits in the backlog.
      Socket peer = accept_connection(listener);
      // Checked before the thread starts: an ASSERT returns from the test, and destroying a thread
      // that has not been joined ends the program.
      ASSERT_TRUE(peer.is_open());
      send_small_writes_at_once(peer);
      const std::string sent = reply + following;
      // The sender runs beside the reader so that the response can arrive while it is being read.
      // It uses the locals by reference, so it must be joined before they go out of scope.
      std::thread sender([&] {
        const std::size_t piece = delivery == Delivery::AllAtOnce ? sent.size() : 1;
        for (std::size_t at = 0; at < sent.size(); at += piece) {
          if (send_some(peer, sent.data() + at, piece) != static_cast<long>(piece)) return;
          // A short pause makes it likelier that the bytes arrive one at a time and not gathered
          // into one receive.
          if (piece == 1) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
      });
      HttpResponse response;
      std::string rest(following.size(), '\0');
      const char* failure = nullptr;
      // Catches here because an exception that passed the unjoined sender would end the whole
      // program.
      try {
        client.read_response(response);
        // Asks for exactly the bytes that were sent after the response. Had the reader taken some
        // of them, this would wait for the rest until the receive limit and then fail.
        client.receive_exact(rest.data(), static_cast<std::int32_t>(rest.size()));
      } catch (const char* message) {
        failure = message;
      }
      sender.join();
      ASSERT_EQ(failure, nullptr) << failure;
      EXPECT_EQ(body_of(response), "abc");
      EXPECT_EQ(rest, following);
    }
  }
}

// Writes lower-case digits with no prefix: 255 gives "ff" and 0 gives "0". No terminating zero is
// written, so the string is built from the start and the returned end pointer.
std::string hex(std::size_t value) {
  char digits[32];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, value, 16).ptr);
}

// The reader frames; undoing the coding is left to the job, which first
// looks at the status.
TEST(HttpResponseReader, CompressedBodyIsKeptAsFramed) {
  const std::string json = R"([{"jobid":"7","icons":[]}])";
  const std::string packed = testing::compressed(json, testing::kGzipWindow);
  // The second chunk gets the remainder, so an odd size works too: 45 bytes split into 22 and 23.
  // Neither part may be empty, because a size of 0 would end the body early; a gzip stream is long
  // enough for that.
  const std::size_t half = packed.size() / 2;
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
      hex(half) + "\r\n" + packed.substr(0, half) + "\r\n" + hex(packed.size() - half) + "\r\n" +
      packed.substr(half) + "\r\n0\r\n\r\n";
  for (Delivery delivery : kDeliveries) {
    SCOPED_TRACE(to_string(delivery));
    const Fetched fetched = fetch_reply(chunked, delivery);
    ASSERT_EQ(fetched.failure, nullptr) << fetched.failure;
    EXPECT_TRUE(body_of(*fetched.response) == packed);
    EXPECT_EQ(fetched.response->headers.at("Content-Encoding"), "gzip");
  }
}

}  // namespace
}  // namespace quillow
