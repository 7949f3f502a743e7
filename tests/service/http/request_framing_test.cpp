#include "service/http/request_framing.h"

#include <gtest/gtest.h>

#include "support/service_fixture.h"

namespace quillow::testing {
namespace {

using namespace std::chrono_literals;

enum class Delivery { AllAtOnce, OneBytePerWrite };

const char* to_string(Delivery delivery) {
  return delivery == Delivery::AllAtOnce ? "all at once" : "one byte per write";
}

bool send_as(TestConnection& connection, const std::string& request, Delivery delivery) {
  if (delivery == Delivery::AllAtOnce) return connection.send_text(request);
  for (char byte : request) {
    if (!connection.send_text(std::string(1, byte))) return false;
  }
  return true;
}

std::string health_check_with(const std::string& fields) {
  return "GET /healthz HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n";
}

std::string many_query_parameters(int count) {
  std::string target = "/healthz?";
  for (int i = 0; i < count; ++i) target += "k" + std::to_string(i) + "=v&";
  return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

std::string many_header_fields(int count) {
  std::string fields;
  for (int i = 0; i < count; ++i) fields += "X-" + std::to_string(i) + ": v\r\n";
  return health_check_with(fields);
}

// A chunked body of "x", then a second request that a server reading the
// Content-Length instead would answer (or the other way round).
const std::string kSmuggled = "1\r\nx\r\n0\r\n\r\n" + health_check_with("");

struct FramingCase {
  const char* name;
  std::string request;
  int status;
  bool closes;  // the connection ends after the reply
};

// Only a request framed one way gets through; anything a proxy in front
// could read differently is refused at once and the connection closed, so
// no bytes after it are taken as a request.
TEST(RequestFraming, AmbiguousFramingIsRefusedAtOnceAndClosesTheConnection) {
  const FramingCase cases[] = {
      {"one_length", health_check_with("Content-Length: 0\r\n"), 200, false},
      {"repeated_equal_lengths", health_check_with("Content-Length: 0\r\nContent-Length: 0\r\n"),
       200, false},
      {"lengths_differ", health_check_with("Content-Length: 0\r\nContent-Length: 5\r\n"), 400,
       true},
      {"length_then_chunked",
       "POST /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: "
       "chunked\r\n\r\n" +
           kSmuggled,
       400, true},
      {"chunked_then_length",
       "POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: "
       "3\r\n\r\n" +
           kSmuggled,
       400, true},
      {"unknown_coding",
       "POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + kSmuggled, 501,
       true},
      {"coding_list",
       "POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + kSmuggled,
       501, true},
      {"coding_in_two_fields",
       "POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: "
       "chunked\r\n\r\n" +
           kSmuggled,
       501, true},
      {"few_query_parameters", many_query_parameters(8), 200, false},
      {"many_query_parameters", many_query_parameters(600), 414, true},
      {"many_header_fields", many_header_fields(3000), 431, true},
      {"header_block_over_our_limit", health_check_with("X-A: " + std::string(17000, 'a') + "\r\n"),
       431, true},
      {"http_1_0_needs_no_host", "GET /healthz HTTP/1.0\r\n\r\n", 200, true},
      {"http_1_1_without_host", "GET /healthz HTTP/1.1\r\n\r\n", 400, true},
      {"http_1_2", "GET /healthz HTTP/1.2\r\nHost: x\r\n\r\n", 505, true},
      {"control_byte_in_a_value", health_check_with("X-A: a\x01b\r\n"), 400, true},
      {"delete_byte_in_a_name", health_check_with("X-\x7f: b\r\n"), 400, true},
      {"tab_in_a_value", health_check_with("X-A: a\tb\r\n"), 200, false},
  };
  RunningService service;
  for (const FramingCase& row : cases) {
    for (Delivery delivery : {Delivery::AllAtOnce, Delivery::OneBytePerWrite}) {
      SCOPED_TRACE(std::string(row.name) + " / " + to_string(delivery));
      TestConnection connection(service.port(), 3s);
      ASSERT_TRUE(connection.connected());
      // A server that refuses early may close before the last byte is in.
      [[maybe_unused]] bool all_sent = send_as(connection, row.request, delivery);
      RawResponse reply = read_response(connection);
      ASSERT_TRUE(reply.complete);
      EXPECT_EQ(reply.status(), row.status) << reply.head;
      if (row.closes) {
        EXPECT_TRUE(connection.closed_by_peer()) << "bytes after the refusal were read on";
      } else {
        EXPECT_EQ(reply.body, "ok");
      }
    }
  }
}

// The library never shows us a request refused for its query, so the
// refusal is counted where it is made.
TEST(RequestFraming, AQueryRefusalIsCountedAsMalformed) {
  RunningService service;
  TestConnection connection(service.port(), 3s);
  ASSERT_TRUE(connection.send_text(many_query_parameters(600)));
  EXPECT_EQ(read_response(connection).status(), 414);
  EXPECT_NE(
      service.metrics.render().find("\nquillow_requests_rejected_total{reason=\"malformed\"} 1\n"),
      std::string::npos);
}

}  // namespace
}  // namespace quillow::testing
