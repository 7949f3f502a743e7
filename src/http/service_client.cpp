#include "http/service_client.h"

#include <algorithm>
#include <string_view>

#include "http/leading_integer.h"
#include "http/transport_failures.h"
#include "platform/console.h"

namespace quillow {
namespace {

// Four decimal parts of at most three digits, each at most 255: the form
// inet_addr reads as it is written. Other forms inet_addr takes ("127.1",
// hexadecimal parts) go to the resolver, which reads them alike.
bool is_dotted_ipv4(std::string_view text) {
  int parts = 0;
  while (parts < 4) {
    const std::size_t end = std::min(text.find('.'), text.size());
    const std::string_view part = text.substr(0, end);
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(std::string(part)) > 255)
      return false;
    ++parts;
    if (end == text.size()) break;
    text.remove_prefix(end + 1);
  }
  return parts == 4 && text.find('.') == std::string_view::npos;
}

// HOST:PORT as a user would write it, an IPv6 literal in brackets.
std::string service_name(const std::string& address, std::uint16_t port) {
  const bool ipv6 = address.find(':') != std::string::npos;
  return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// One attempt within the wait limit; false with the reason in `failure`.
// `socket_made` tells a failed socket call from a failed connect.
bool attempt(Socket& connection, std::chrono::milliseconds wait_limit, bool& socket_made,
             std::string& failure, const auto& connect_call) {
  if (!connection.is_open() || !limit_send_receive_wait(connection, wait_limit)) {
    failure = "cannot create a socket: " + last_socket_failure();
    return false;
  }
  socket_made = true;
  if (connect_call()) return true;
  failure = last_socket_failure();
  return false;
}

// Tries each address in order; the first that connects becomes `sock`.
// Each failed attempt adds a line to `report`.
bool connect_to_any(const std::vector<ResolvedAddress>& addresses, const std::string& name,
                    std::chrono::milliseconds wait_limit, Socket& sock, bool& socket_made,
                    std::string& report) {
  std::string failure;
  for (const ResolvedAddress& target : addresses) {
    Socket connection = open_tcp_socket(target);
    if (attempt(connection, wait_limit, socket_made, failure,
                [&] { return connect_resolved(connection, target); })) {
      sock = std::move(connection);
      return true;
    }
    report += name + " (" + target.text + "): " + failure + "\n";
  }
  return false;
}

bool same_addresses(const std::vector<ResolvedAddress>& one,
                    const std::vector<ResolvedAddress>& other) {
  return std::equal(one.begin(), one.end(), other.begin(), other.end(),
                    [](const ResolvedAddress& a, const ResolvedAddress& b) {
                      return a.family == b.family && a.socket_address == b.socket_address;
                    });
}

}  // namespace

ServiceClient::ServiceClient(std::string service_address, std::string service_port,
                             std::string service_host_field)
    : address(std::move(service_address)),
      port(std::move(service_port)),
      host_field(std::move(service_host_field)) {}

void ServiceClient::open_connection() {
  // A lookup or a connect may wait: the user sees how far the job got.
  flush_console();
  // atoi's reading narrowed to 16 bits: "abc" is port 0, "65616" is port 80.
  const std::uint16_t port_number = read_leading_integer(port).low_16_bits;
  const std::string name = service_name(address, port_number);
  bool socket_made = false;
  std::string report, failure;
  if (is_dotted_ipv4(address)) {
    Socket connection = open_tcp_socket();
    if (attempt(connection, wait_limit, socket_made, failure,
                [&] { return connect_ipv4(connection, address, port_number); })) {
      sock = std::move(connection);
      return;
    }
    report = name + ": " + failure + "\n";
  } else if (connect_by_name(name, port_number, socket_made, report)) {
    return;
  }
  write_error_message(report);
  throw socket_made ? kConnectFailed : kSocketCreateFailed;
}

bool ServiceClient::connect_by_name(const std::string& name, std::uint16_t port_number,
                                    bool& socket_made, std::string& report) {
  std::string failure;
  const bool kept = looked_up_for == name && !looked_up.empty();
  if (!kept) {
    looked_up_for.clear();
    if (!resolve_tcp_addresses(address, port_number, looked_up, failure)) {
      report = name + ": " + failure + "\n";
      socket_made = true;  // a name that does not resolve fails as a refused connect
      return false;
    }
    looked_up_for = name;
  }
  if (connect_to_any(looked_up, name, wait_limit, sock, socket_made, report)) return true;
  if (!kept) return false;
  // The kept addresses may be stale (the service moved): look up once more,
  // and try again only what is new.
  std::vector<ResolvedAddress> fresh;
  if (!resolve_tcp_addresses(address, port_number, fresh, failure)) {
    report += name + ": " + failure + "\n";
    return false;
  }
  if (same_addresses(fresh, looked_up)) return false;
  looked_up = std::move(fresh);
  return connect_to_any(looked_up, name, wait_limit, sock, socket_made, report);
}

void ServiceClient::send_request(const char* request, std::int32_t request_length,
                                 std::unique_ptr<HttpResponse>& response) {
  // Sending may wait for the service to read, and the reply for its work.
  flush_console();
  auto reply = std::make_unique<HttpResponse>();
  std::int32_t bytes_sent = 0;
  while (bytes_sent < request_length) {
    const long sent = send_some(sock, request + bytes_sent,
                                static_cast<std::size_t>(request_length - bytes_sent));
    if (sent <= 0) throw kSendFailed;
    bytes_sent += static_cast<std::int32_t>(sent);
  }
  // The sending side stays open: the request carries its own framing.
  read_response(*reply);
  response = std::move(reply);
}

}  // namespace quillow
