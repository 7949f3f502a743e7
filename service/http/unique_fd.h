// Owner of one POSIX file descriptor (a listening socket, a pipe end): it
// closes the descriptor when it goes, unless the descriptor was released to
// another owner such as the HTTP library. Move-only.
#pragma once

#include <unistd.h>

#include <utility>

namespace quillow::service {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int descriptor) : fd(descriptor) {}
  UniqueFd(UniqueFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd; }
  bool is_open() const { return fd >= 0; }
  // Hands the descriptor to a new owner; this one closes nothing then.
  int release() { return std::exchange(fd, -1); }
  void reset(int descriptor = -1) {
    if (fd >= 0) ::close(fd);
    fd = descriptor;
  }

 private:
  int fd = -1;
};

}  // namespace quillow::service
