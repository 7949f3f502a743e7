// A reply body produced piece by piece as the connection takes it, so that a
// client that reads slowly (or not at all) holds no copy of the whole body:
// what the connection holds is one socket buffer's worth at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quillow::service {

class ReplyStream {
 public:
  virtual ~ReplyStream() = default;
  // The body's length in bytes, fixed when the reply is made.
  virtual std::uint64_t size() const = 0;
  // Copies the bytes from `offset` (below size()) into `into`: how many,
  // at least one. Nothing when the body can no longer be produced (what it
  // reads from is gone): the connection is then closed, cutting the body.
  // Called from one thread at a time.
  virtual std::optional<std::size_t> read(std::uint64_t offset, char* into,
                                          std::size_t capacity) = 0;
};

}  // namespace quillow::service
