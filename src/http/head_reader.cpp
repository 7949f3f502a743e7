/*
 * Serves head bytes from a peeked window and later receives exactly those the parser consumed.
 * Throughout, taken <= handed_out <= window_length: bytes below taken have left the socket, and
 * those from there to handed_out are used but still queued in it.
 */
#include "http/head_reader.h"

#include <algorithm>

#include "http/transport_failures.h"

namespace quillow {

char HeadReader::next() {
  if (bytes_read == kMaxHeadLength) throw kHeaderTooLong;
  ++bytes_read;
  return next_unbounded();
}

char HeadReader::next_unbounded() {
  if (handed_out == window_length) {
    // Every peeked byte belongs to the head, so all of them may be taken
    // before looking for more.
    take_consumed();
    const long peeked = peek_some(socket, window, sizeof window);
    // Zero, the peer's orderly close, fails like an error because the head is still incomplete.
    if (peeked <= 0) throw kReceiveFailed;
    window_length = static_cast<std::size_t>(peeked);
    handed_out = 0;
    taken = 0;
  }
  return window[handed_out++];
}

void HeadReader::append_until(char end, std::string& text) {
  for (char byte = next(); byte != end; byte = next()) text.push_back(byte);
}

void HeadReader::hand_over() {
  take_consumed();
  window_length = 0;
  handed_out = 0;
  taken = 0;
}

std::size_t HeadReader::hand_over_and_receive(char* into, std::size_t capacity) {
  std::size_t landed = 0;
  // With no consumed bytes pending, nothing is received and the result is 0.
  while (taken < handed_out) {
    const std::size_t head_left = handed_out - taken;
    const long received = receive_some_into_two(socket, window + taken, head_left, into, capacity);
    if (received <= 0) throw kReceiveFailed;
    const auto count = static_cast<std::size_t>(received);
    // With 40 head bytes left, receiving 100 completes the head and lands 60 body bytes; receiving
    // 30 leaves 10 for another pass and lands none.
    taken += std::min(count, head_left);
    landed = count > head_left ? count - head_left : 0;
  }
  hand_over();
  return landed;
}

void HeadReader::take_consumed() {
  // The bytes are those already peeked, so they land on themselves.
  while (taken < handed_out) {
    const long received = receive_some(socket, window + taken, handed_out - taken);
    if (received <= 0) throw kReceiveFailed;
    taken += static_cast<std::size_t>(received);
  }
}

}  // namespace quillow
