// A scripted fake conversion service for tests. It listens on a loopback
// address (port 0 by default, so the OS picks a free one), takes its whole
// script at construction, and for each accepted connection records one
// request and sends the next scripted reply, then closes the connection.
// Accept and receive calls time out, and the destructor joins the thread, so
// a failing test never leaves it running.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace quillow::testing {

enum class Delivery {
  AllAtOnce,        // the reply in one write
  OneBytePerWrite,  // one byte per write, with a short pause in between
  SmallPieces,      // a few bytes per write
};
const char* to_string(Delivery delivery);

struct Reply {
  std::string bytes;  // sent as they are
  Delivery delivery = Delivery::AllAtOnce;
  // When set, only this many bytes of `bytes` are sent before the
  // connection is closed (a peer that dies mid-reply).
  std::size_t close_after = std::string::npos;
  std::chrono::milliseconds pause_before{0};  // wait before replying
};

// What becomes of connections beyond the script.
enum class AfterScript {
  AcceptAndClose,  // accepted, recorded and closed without a reply
  Refuse,          // refused: the listener closes as the last scripted one is accepted
};

class FakeServer {
 public:
  // Replies are used in order, one per connection. Throws
  // std::runtime_error when the address cannot be bound.
  explicit FakeServer(std::vector<Reply> script, std::string address = "127.0.0.1",
                      std::uint16_t port = 0,
                      AfterScript after_script = AfterScript::AcceptAndClose);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  std::uint16_t port() const;
  std::string port_text() const;

  // Every request received so far, in order: the header block through its
  // empty line, followed by Content-Length bytes of body when stated.
  std::vector<std::string> requests() const;
  // Waits (bounded) until `count` connections were served.
  bool wait_for_connections(std::size_t count,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  void serve();
  void serve_connection(Socket& connection, const Reply* reply);
  std::string receive_request(Socket& connection) const;
  void send_reply(Socket& connection, const Reply& reply) const;

  std::vector<Reply> script;
  AfterScript after_script;
  Socket listener;
  std::uint16_t bound_port = 0;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;  // guards recorded and served
  mutable std::condition_variable served_changed;
  std::vector<std::string> recorded;
  std::size_t served = 0;
  std::thread worker;  // last: starts once everything above is ready
};

}  // namespace quillow::testing
