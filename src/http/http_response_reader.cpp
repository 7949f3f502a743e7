// ServiceClient::read_response and receive_exact: one HTTP/1.1 response read
// from the current connection, framed by Content-Length or chunked. The body
// is kept as framed: the job undoes a content coding once the status says the
// body is wanted.
//
// This reader follows the contract the conversion service keeps, not every
// form RFC 9112 allows, and that is deliberate:
// - field names are matched with their letter case as sent ("Content-Length",
//   "Transfer-Encoding"), because the service writes them so;
// - the one byte after a field's colon is dropped unread, because the
//   service always puts a single space there;
// - every byte of a chunk-size line before a space or its line end counts as
//   one hexadecimal digit, a byte that is none as 0 ("5;x" reads as 0x500),
//   because the service sends bare hexadecimal sizes; the size is capped
//   against overflow.
// A stricter reader would refuse replies the contract allows; a more lenient
// one would read bytes the contract never sends. Every length is still
// checked against its cap before anything is allocated.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "http/byte_buffer.h"
#include "http/head_reader.h"
#include "http/leading_integer.h"
#include "http/service_client.h"
#include "http/transport_failures.h"

namespace quillow {
namespace {

constexpr char kSpace = ' ';
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';

void read_status_line(HeadReader& reader, HttpResponse& response) {
  // Only a space ends version and code: a line end met there is stored.
  reader.append_until(kSpace, response.version);
  reader.append_until(kSpace, response.status_code);
  reader.append_until(kCarriageReturn, response.reason);
  if (reader.next() != kLineFeed) throw kMalformedStatusLine;
}

void read_header_block(HeadReader& reader, HttpResponse& response) {
  std::string name;
  std::string value;
  for (;;) {
    name.clear();
    value.clear();
    const char first = reader.next();
    if (first == kCarriageReturn) {
      reader.next();  // the line feed of the empty line, not examined
      return;
    }
    name.push_back(first);
    reader.append_until(':', name);
    reader.next();  // taken to be the space after the colon, whatever it is
    reader.append_until(kCarriageReturn, value);
    reader.next();  // the line feed, not examined
    response.headers[name] = value;
  }
}

std::uint32_t hex_digit_value(char byte) {
  if (byte >= '0' && byte <= '9') return static_cast<std::uint32_t>(byte - '0');
  if (byte >= 'a' && byte <= 'f') return static_cast<std::uint32_t>(byte - 'a' + 10);
  if (byte >= 'A' && byte <= 'F') return static_cast<std::uint32_t>(byte - 'A' + 10);
  return 0;  // any other byte still shifts the size by one digit
}

// Reads a chunk-size line through its line feed and takes it out of the
// socket. A space ends the size and the rest of the line is skipped; every
// other byte before the carriage return counts as a hexadecimal digit. A
// size past 32 bits fails.
std::uint32_t read_chunk_size(HeadReader& reader) {
  std::uint32_t chunk_size = 0;
  for (char byte = reader.next_unbounded(); byte != kCarriageReturn;
       byte = reader.next_unbounded()) {
    if (byte == kSpace) {
      while (reader.next_unbounded() != kCarriageReturn) {
      }
      break;
    }
    if (chunk_size > (UINT32_MAX >> 4)) throw kInvalidBodyLength;
    chunk_size = chunk_size * 16 + hex_digit_value(byte);
  }
  reader.next_unbounded();  // the line feed, not examined
  reader.hand_over();
  return chunk_size;
}

void store_body(HttpResponse& response, std::vector<char> bytes_and_zero) {
  response.body_length = static_cast<std::int32_t>(bytes_and_zero.size() - 1);
  response.body = std::move(bytes_and_zero);
}

}  // namespace

void ServiceClient::read_response(HttpResponse& response) {
  HeadReader reader(sock);
  read_status_line(reader, response);
  read_header_block(reader, response);

  const auto content_length = response.headers.find("Content-Length");
  const auto transfer_encoding = response.headers.find("Transfer-Encoding");
  if (content_length != response.headers.end()) {
    const LeadingInteger stated = read_leading_integer(content_length->second);
    if (!stated.in_range || stated.value < 0 ||
        static_cast<std::uint32_t>(stated.value) > kMaxBodyLength) {
      throw kInvalidBodyLength;
    }
    std::vector<char> body(static_cast<std::size_t>(stated.value) + 1, '\0');
    // The head's last bytes and as much of the body as has arrived, in one call.
    const auto landed = static_cast<std::int32_t>(
        reader.hand_over_and_receive(body.data(), static_cast<std::size_t>(stated.value)));
    receive_exact(body.data() + landed, stated.value - landed);
    store_body(response, std::move(body));
  } else if (transfer_encoding != response.headers.end()) {
    reader.hand_over();
    if (transfer_encoding->second != "chunked") throw kUnknownTransferCoding;
    ByteBuffer collected;
    std::vector<char> chunk;  // reused: chunk data and the line end after it
    for (std::uint32_t chunk_size = read_chunk_size(reader); chunk_size != 0;
         chunk_size = read_chunk_size(reader)) {
      if (chunk_size > kMaxBodyLength - collected.length) throw kInvalidBodyLength;
      chunk.resize(std::size_t{chunk_size} + 2);
      receive_exact(chunk.data(), static_cast<std::int32_t>(chunk.size()));
      collected.append(chunk.data(), chunk_size);
    }
    // The empty line after the last chunk; trailer fields are not supported.
    reader.next_unbounded();
    reader.next_unbounded();
    reader.hand_over();
    std::vector<char> body(std::size_t{collected.length} + 1, '\0');
    if (collected.length != 0) std::memcpy(body.data(), collected.data.get(), collected.length);
    store_body(response, std::move(body));
  } else {
    // With neither field there is no body, and nothing more is read.
    reader.hand_over();
    store_body(response, std::vector<char>(1, '\0'));
  }
}

std::int32_t ServiceClient::receive_exact(char* into, std::int32_t count) {
  std::int32_t bytes_received = 0;
  while (bytes_received < count) {
    const long received =
        receive_some(sock, into + bytes_received, static_cast<std::size_t>(count - bytes_received));
    if (received <= 0) throw kReceiveFailed;
    bytes_received += static_cast<std::int32_t>(received);
  }
  return count;
}

}  // namespace quillow
