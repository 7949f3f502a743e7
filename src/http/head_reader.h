// HeadReader: the byte-at-a-time source behind a response's status line,
// header block and chunk-size lines. It never takes a byte past the end of
// the response out of the socket, yet costs a few calls per response instead
// of one per byte: it peeks at what has arrived, hands those bytes to the
// parser one by one, and receives only as many as the parser consumed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace quillow {

class HeadReader {
 public:
  explicit HeadReader(Socket& socket) : socket(socket) {}

  // The next byte, counted against kMaxHeadLength (kHeaderTooLong past it).
  char next();
  // For bytes that are dropped unstored (a chunk extension, for instance);
  // they cost no memory, so no cap applies.
  char next_unbounded();
  // Appends bytes to `text` until `end` arrives; `end` is not stored.
  void append_until(char end, std::string& text);

  // Takes the bytes handed out so far out of the socket and forgets the rest
  // of what was peeked, which stays in the socket. Call it at the end of
  // each run of head bytes, before anything else receives from the socket.
  void hand_over();
  // hand_over, receiving in the same call what follows the head bytes, up to
  // `capacity` bytes into `into` (a body of a stated length): the number of
  // those bytes that landed, maybe fewer than asked or none.
  std::size_t hand_over_and_receive(char* into, std::size_t capacity);

 private:
  // Receives the consumed part of the window (those bytes are ours).
  void take_consumed();

  // Far above a service reply's whole head, so one peek usually holds it.
  static constexpr std::size_t kWindowSize = 2048;

  Socket& socket;
  std::uint32_t bytes_read = 0;  // counted bytes, for kMaxHeadLength
  char window[kWindowSize];      // peeked bytes, still partly in the socket
  std::size_t window_length = 0;
  std::size_t handed_out = 0;  // bytes of the window given to the parser
  std::size_t taken = 0;       // bytes of the window received from the socket
};

}  // namespace quillow
