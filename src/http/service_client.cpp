#include "http/service_client.h"

#include "http/leading_integer.h"
#include "http/transport_failures.h"

namespace quillow {

ServiceClient::ServiceClient(std::string service_address, std::string service_port)
    : address(std::move(service_address)), port(std::move(service_port)) {}

bool ServiceClient::open_connection() {
  Socket connection = open_tcp_socket();
  if (!connection.is_open() || !limit_send_receive_wait(connection, wait_limit))
    throw kSocketCreateFailed;
  // atoi's reading narrowed to 16 bits: "abc" is port 0, "65616" is port 80.
  const std::uint16_t port_number = read_leading_integer(port).low_16_bits;
  if (!connect_ipv4(connection, address, port_number)) throw kConnectFailed;
  sock = std::move(connection);
  return true;
}

bool ServiceClient::send_request(const char* request, std::int32_t request_length,
                                 std::unique_ptr<HttpResponse>& response) {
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
  return true;
}

}  // namespace quillow
