// One thread that accepts on every listening socket (the one bound here, or
// each that systemd passed, or each address of a host name) and hands each
// connection to one of the server's threads. With the library's threads all
// polling a shared listening socket, every new connection woke each of them
// and all but one found nothing to accept; here a connection wakes this
// thread and then the one server thread it is given to. Stopping to accept
// is closing our sockets here, which never races the library's threads.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "service/http/listen_socket.h"
#include "service/http/unique_fd.h"

namespace quillow::service {

class ConnectionAcceptor {
 public:
  // Takes over an accepted connection's descriptor (non-blocking,
  // close-on-exec) with the peer's address.
  using HandOver = std::function<void(int descriptor, const sockaddr* address, socklen_t length)>;
  // An accept that failed for want of descriptors or memory, with its errno;
  // the thread tries again a little later.
  using Failure = std::function<void(int error_number)>;

  ConnectionAcceptor() = default;
  ~ConnectionAcceptor();  // stops
  ConnectionAcceptor(const ConnectionAcceptor&) = delete;
  ConnectionAcceptor& operator=(const ConnectionAcceptor&) = delete;

  // Starts accepting on `sockets` (none: nothing to do). False with a
  // sentence in `error` when the thread cannot start.
  [[nodiscard]] bool start(std::vector<ListenSocket> sockets, HandOver hand_over, Failure failure,
                           std::string& error);
  // Returns once no connection is accepted any more, and closes the sockets
  // (systemd keeps its own copies, whose backlog then holds new connections
  // for the next process). Safe to call again.
  void stop();

 private:
  void accept_until_stopped();

  std::vector<ListenSocket> listeners;
  UniqueFd wake_read;
  UniqueFd wake_write;
  HandOver hand_over;
  Failure failure;
  std::thread thread;
};

}  // namespace quillow::service
