#include "service/http/request_framing.h"

#include <gtest/gtest.h>

#include "support/service_fixture.h"
#include "support/wait_until.h"

namespace quillow::testing {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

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

// The ways a client reaches the service: its IPv4 listener, and a dual-stack
// IPv6 listener (as the packaged socket gives) by IPv4 and by IPv6.
struct Route {
  const char* name;
  const char* listen;
  const char* connect;
};
constexpr Route kRoutes[] = {
    {"IPv4 listener", "127.0.0.1", "127.0.0.1"},
    {"dual-stack listener, IPv4 peer", "::", "127.0.0.1"},
    {"dual-stack listener, IPv6 peer", "::", "::1"},
};

service::ServerOptions listening_on(const char* address) {
  service::ServerOptions options = loopback_options();
  options.address = address;
  return options;
}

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
      {"fields_up_to_our_count", many_header_fields(service::kMaxHeaderFields - 1), 200, false},
      {"fields_over_our_count", many_header_fields(service::kMaxHeaderFields), 431, true},
      {"many_header_fields", many_header_fields(3000), 431, true},
      {"header_block_over_our_limit", health_check_with("X-A: " + std::string(17000, 'a') + "\r\n"),
       431, true},
      {"http_1_0_needs_no_host", "GET /healthz HTTP/1.0\r\n\r\n", 200, true},
      {"http_1_1_without_host", "GET /healthz HTTP/1.1\r\n\r\n", 400, true},
      {"http_1_2", "GET /healthz HTTP/1.2\r\nHost: x\r\n\r\n", 505, true},
      {"control_byte_in_a_value", health_check_with("X-A: a\x01b\r\n"), 400, true},
      {"bare_cr_in_a_value", health_check_with("X-A: a\rX-B: b\r\n"), 400, true},
      {"delete_byte_in_a_name", health_check_with("X-\x7f: b\r\n"), 400, true},
      {"blank_before_the_colon", health_check_with("X-A : b\r\n"), 400, true},
      {"tab_in_a_value", health_check_with("X-A: a\tb\r\n"), 200, false},
      {"empty_value", health_check_with("X-A:\r\nX-B: \r\n"), 200, false},
      {"bare_lf_line_ends", "GET /healthz HTTP/1.1\nHost: x\nX-A: b\n\n", 200, false},
      {"nul_inside_a_value", health_check_with("X-A: a\0b\r\n"s), 400, true},
      {"nul_ending_a_value", health_check_with("X-A: ab\0\r\nX-B: c\r\n"s), 400, true},
      {"nul_ending_the_last_value", health_check_with("X-A: ab\0\r\n"s), 400, true},
      {"nul_as_the_value", health_check_with("X-A: \0\r\n"s), 400, true},
      {"nul_in_a_name", health_check_with("X-\0A: b\r\n"s), 400, true},
      {"nul_in_host", "GET /healthz HTTP/1.1\r\nHost: x\0y\r\n\r\n"s, 400, true},
      {"folded_value", health_check_with("X-A: a\r\n b\r\nX-B: c\r\n"), 400, true},
      {"folded_last_value", health_check_with("X-A: a\r\n\tb\r\n"), 400, true},
      {"fold_of_blanks_only", health_check_with("X-A: a\r\n  \r\n"), 400, true},
      {"folded_first_line", "GET /healthz HTTP/1.1\r\n X-A: a\r\nHost: x\r\n\r\n", 400, true},
      {"nul_in_the_target", "GET /healthz\0x HTTP/1.1\r\nHost: x\r\n\r\n"s, 400, true},
      {"nul_in_the_query", "GET /healthz?a=\0b HTTP/1.1\r\nHost: x\r\n\r\n"s, 400, true},
      {"nul_before_a_second_version", "GET /healthz\0HTTP/1.1 HTTP/1.1\r\nHost: x\r\n\r\n"s, 400,
       true},
      {"control_byte_in_the_target", "GET /healthz\x01 HTTP/1.1\r\nHost: x\r\n\r\n", 400, true},
      {"escaped_nul_in_the_query", "GET /healthz?a=%00 HTTP/1.1\r\nHost: x\r\n\r\n", 200, false},
      {"request_line_over_our_limit",
       "GET /healthz?" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414, true},
  };
  for (const Route& route : kRoutes) {
    RunningService service(listening_on(route.listen));
    for (const FramingCase& row : cases) {
      for (Delivery delivery : {Delivery::AllAtOnce, Delivery::OneBytePerWrite}) {
        SCOPED_TRACE(std::string(route.name) + " / " + row.name + " / " + to_string(delivery));
        TestConnection connection(service.port(), 3s, {}, route.connect);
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
}

// Requests that follow others on one connection lie elsewhere in the
// library's buffer (what came after the first is moved to its start): each
// is read as sent all the same.
TEST(RequestFraming, EachRequestOnAKeepAliveConnectionIsReadAsSent) {
  RunningService service;
  struct Row {
    const char* name;
    std::string requests;
    std::vector<int> statuses;
  };
  const std::string with_body = health_check_with("Content-Length: 3\r\n") + "abc";
  const Row rows[] = {
      {"three sound",
       health_check_with("") + health_check_with("X-A: b\r\n") + health_check_with(""),
       {200, 200, 200}},
      {"a fold after a sound one",
       health_check_with("") + health_check_with("X-A: a\r\n b\r\n"),
       {200, 400}},
      {"a NUL after a body", with_body + health_check_with("X-A: a\0b\r\n"s), {200, 400}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (Delivery delivery : {Delivery::AllAtOnce, Delivery::OneBytePerWrite}) {
      SCOPED_TRACE(to_string(delivery));
      TestConnection connection(service.port(), 3s);
      ASSERT_TRUE(send_as(connection, row.requests, delivery));
      for (int status : row.statuses) {
        RawResponse reply = read_response(connection);
        ASSERT_TRUE(reply.complete);
        EXPECT_EQ(reply.status(), status) << reply.head;
      }
    }
  }
}

enum class Shape { OneLargeField, ManySmallFields, LargeFieldAndBody };

const char* to_string(Shape shape) {
  switch (shape) {
    case Shape::OneLargeField:
      return "one large field";
    case Shape::ManySmallFields:
      return "many small fields";
    case Shape::LargeFieldAndBody:
      return "one large field, body in the same write";
  }
  return "";
}

// A request whose field lines (from the end of the request line through
// the blank line) are `field_bytes` long.
std::string request_with_field_lines(std::size_t field_bytes, Shape shape) {
  const bool post = shape == Shape::LargeFieldAndBody;
  std::string lines = "\r\nHost: x\r\n";
  if (post) lines += "Content-Length: 1000\r\n";
  if (shape == Shape::ManySmallFields) {
    // Each field is 12 bytes; the padding field after them at least 12.
    for (int i = 0; lines.size() + 24 <= field_bytes; ++i) {
      char field[16];
      std::snprintf(field, sizeof field, "X-%05d: v\r\n", i % 100000);
      lines += field;
    }
  }
  const std::string pad_name = "X-Pad: ";
  lines +=
      pad_name + std::string(field_bytes - lines.size() - pad_name.size() - 4, 'p') + "\r\n\r\n";
  return std::string(post ? "POST" : "GET") + " /healthz HTTP/1.1" + lines +
         (post ? std::string(1000, 'b') : std::string());
}

// Every header block gets a reply: 200 (405 for the post) up to our limits,
// 431 past them, whether it is ours, or the library's once the block no longer
// fits its memory; most of all near the edge of that memory, where the
// library has room for the block but not for a reply beside it.
TEST(RequestFraming, EveryHeaderBlockOverTheLimitGets431AtAnySize) {
  std::vector<std::size_t> sizes = {15 * 1024,
                                    service::kMaxHeaderFieldBytes,
                                    service::kMaxHeaderFieldBytes + 1,
                                    24 * 1024,
                                    30 * 1024,
                                    33 * 1024,
                                    40 * 1024,
                                    64 * 1024,
                                    65 * 1024 + 17};
  for (std::size_t size = 32 * 1024 - 768; size <= 32 * 1024 + 256; size += 8)
    sizes.push_back(size);
  for (const Route& route : kRoutes) {
    RunningService service(listening_on(route.listen));
    for (Shape shape : {Shape::OneLargeField, Shape::ManySmallFields, Shape::LargeFieldAndBody}) {
      for (std::size_t size : sizes) {
        SCOPED_TRACE(std::string(route.name) + " / " + to_string(shape) + " / " +
                     std::to_string(size) + " bytes");
        TestConnection connection(service.port(), 3s, {}, route.connect);
        ASSERT_TRUE(connection.connected());
        [[maybe_unused]] bool all_sent =
            connection.send_text(request_with_field_lines(size, shape));
        RawResponse reply = read_response(connection);
        EXPECT_TRUE(reply.complete) << "closed without a reply";
        // At 12 bytes a field, the smallest of these blocks holds too many.
        const bool over = size > service::kMaxHeaderFieldBytes || shape == Shape::ManySmallFields;
        const int taken = shape == Shape::LargeFieldAndBody ? 405 : 200;
        EXPECT_EQ(reply.status(), over ? 431 : taken) << reply.head;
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
  // Counted once the request has ended, which may be just after the reply left.
  EXPECT_TRUE(wait_until(
      [&] {
        return service.metrics.render().find(
                   "\nquillow_requests_rejected_total{reason=\"malformed\"} 1\n") !=
               std::string::npos;
      },
      5s));
}

}  // namespace
}  // namespace quillow::testing
