// ServiceClient: the one client object of a batch. It holds where the
// conversion service is, the socket of the current exchange and the path of
// the icon being converted, and it carries the transport (src/http), the
// upload request and the conversion job (src/convert).
//
// Failures are thrown as failure messages (const char*, the user-facing text)
// and end the current conversion job; the client stays usable for the next.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/http_response.h"
#include "platform/socket.h"
#include "quillow_settings.h"

namespace quillow {

class ServiceClient {
 public:
  ServiceClient(std::string service_address, std::string service_port,
                std::string service_host_field = kServiceHost);

  // A dotted-decimal IPv4 address is connected to as it is; anything else
  // (a host name, an IPv6 literal) is looked up first.
  std::string address;
  std::string port;        // decimal text, read with atoi's rules
  std::string host_field;  // what the requests' Host field carries (name[:port])
  Socket sock;             // the current exchange's connection; the caller closes it
  std::string input_path;  // the icon of the current job
  // What `address` was looked up to, for the name and port in
  // `looked_up_for`: a batch looks a name up once, not before every request.
  std::vector<ResolvedAddress> looked_up;
  std::string looked_up_for;
  // Send and receive time-out of every connection: a send or receive that
  // waits longer fails as a failed one does. Zero: no time-out.
  std::chrono::milliseconds wait_limit = std::chrono::seconds(kReceiveTimeoutSeconds);

  // Transport (src/http): each call throws its failure (the messages are in
  // http/transport_failures.h).
  // Connects a new socket, bounded by `wait_limit`, and stores it in `sock`
  // (a still-open earlier one is closed then); a looked-up name's addresses
  // are tried in order, each within `wait_limit`. A name is looked up at the
  // first connection and kept; when none of the kept addresses connects it
  // is looked up again, and new addresses are tried. On failure `sock` is
  // left as it was, and standard error names every attempt and why it failed.
  void open_connection();
  // Sends all of the request on `sock` and reads one response into a new
  // HttpResponse handed over in `response`; on failure nothing is stored.
  void send_request(const char* request, std::int32_t request_length,
                    std::unique_ptr<HttpResponse>& response);
  // Fills `response` from `sock`, never reading past the response's end. The
  // body is stored as framed, content coding and all (see decode_content).
  void read_response(HttpResponse& response);
  // Exactly `count` bytes into `into`, or throws kReceiveFailed.
  std::int32_t receive_exact(char* into, std::int32_t count);
  // open_connection for a host name; false with the lines of `report`.
  bool connect_by_name(const std::string& name, std::uint16_t port_number, bool& socket_made,
                       std::string& report);

  // Upload request (src/convert/upload_request.cpp).
  bool load_icon_file(std::vector<char>& icon_bytes, std::uint32_t& icon_size);
  void build_upload_request(std::uint32_t icon_size, std::string& header_block,
                            std::string& part_head, std::string& part_tail);

  // Conversion job (src/convert/conversion_job.cpp). False when the job ran
  // to its end but did not give every PNG: an image could not be saved, or
  // the reply listed none.
  bool convert_file(const char* path);
};

}  // namespace quillow
