// Listening sockets beyond the first. The HTTP library listens on one socket
// of its own; systemd may pass several (127.0.0.1:80 and [::1]:80) and a host
// name may have several addresses, so a thread here accepts on the others
// and hands each connection to the library, which serves it like its own.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <thread>
#include <vector>

#include "service/http/listen_socket.h"
#include "service/http/unique_fd.h"

namespace quillow::service {

class AddedListeners {
 public:
  // Whether a client at this address may connect now (its per-address room).
  using Admit = std::function<bool(const sockaddr* address)>;
  // Takes over an accepted connection's descriptor.
  using HandOver = std::function<void(int descriptor, const sockaddr* address, socklen_t length)>;

  AddedListeners() = default;
  ~AddedListeners();  // stops
  AddedListeners(const AddedListeners&) = delete;
  AddedListeners& operator=(const AddedListeners&) = delete;

  // Starts accepting on `sockets` (none: nothing to do). False with a
  // sentence in `error` when the thread cannot start.
  [[nodiscard]] bool start(std::vector<ListenSocket> sockets, Admit admit, HandOver hand_over,
                           std::string& error);
  // Stops accepting and closes the sockets (systemd keeps its own copies,
  // whose backlog then holds new connections for the next process).
  void stop();

 private:
  void accept_until_stopped();

  std::vector<ListenSocket> listeners;
  UniqueFd wake_read;
  UniqueFd wake_write;
  Admit admit;
  HandOver hand_over;
  std::thread thread;
};

}  // namespace quillow::service
