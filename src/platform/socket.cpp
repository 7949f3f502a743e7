// The OS-neutral part of the socket owner; closing is the platform's.
#include "platform/socket.h"

namespace quillow {

Socket::Socket(Socket&& other) noexcept : handle_value(other.handle_value) {
  other.handle_value = kNoHandle;
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    handle_value = other.handle_value;
    other.handle_value = kNoHandle;
  }
  return *this;
}

Socket::~Socket() { close(); }

void Socket::close() {
  if (handle_value != kNoHandle) {
    close_handle(handle_value);
    handle_value = kNoHandle;
  }
}

Socket Socket::adopt(std::intptr_t handle) {
  Socket socket;
  socket.handle_value = handle;
  return socket;
}

}  // namespace quillow
