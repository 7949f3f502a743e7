// Raw HTTP for tests that play the other side of a connection: the request
// texts the client sends, reading one reply framed by Content-Length, and
// the Content-Length a header block states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/test_connection.h"

namespace quillow::testing {

struct RawResponse {
  bool complete = false;
  std::string head;  // status line and header lines, through the empty line
  std::string body;
  int status() const;
};

// The Content-Length a header block states (field name in any letter case),
// 0 when it states none.
std::size_t stated_content_length(std::string_view head);

// Reads one response framed by Content-Length; `complete` is false when the
// connection ended or the wait ran out first.
RawResponse read_response(TestConnection& connection);
// A fresh connection to 127.0.0.1:`port` (from `from_address` when given),
// `request` sent whole, one response read.
RawResponse http_exchange(std::uint16_t port, const std::string& request,
                          const std::string& from_address = {});

// An upload of `icon` as the client sends it: field files[], keep-alive.
std::string upload_request(const std::string& icon, const std::string& boundary = "-----b0undary");
std::string get_request(const std::string& target);

}  // namespace quillow::testing
