/*
 * Runs the scripted server on one worker thread that handles one connection at a time. The
 * constructor binds the socket and starts the thread; serve then accepts, records the request,
 * sends the reply and closes. The test's thread reads `recorded` and `served` under the mutex and
 * waits on served_changed. The atomic `stopping` ends the thread, whose loops look at it between
 * short waits.
 */
#include "support/fake_server.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "support/raw_http.h"
#include "support/test_sockets.h"

namespace quillow::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Every wait is cut into slices so that the destructor is seen promptly.
constexpr milliseconds kPollSlice{20};
// A client that connects but sends nothing (or stops halfway) is recorded
// with what arrived by then.
constexpr milliseconds kRequestLimit{5000};
// A client that stops reading cannot keep the server in send for ever.
constexpr milliseconds kReplyLimit{30000};
// No test runs this long; the thread ends even if the destructor never runs.
constexpr std::chrono::minutes kLifetime{5};
// Small enough to split a reply inside a word: the first piece of "HTTP/1.1 200" is "HTTP/1.".
constexpr std::size_t kSmallPieceSize = 7;
constexpr std::chrono::microseconds kPauseBetweenBytes{50};
// Caps the length a client states, so that adding it to the head's size cannot overflow.
constexpr std::size_t kLargestRecordedBody = 256u * 1024 * 1024;

// Gives the size of the next write. With 10 bytes left, SmallPieces gives 7 and then 3. The caller
// asks only while something remains.
std::size_t piece_size(Delivery delivery, std::size_t remaining) {
  switch (delivery) {
    case Delivery::OneBytePerWrite:
      return 1;
    case Delivery::SmallPieces:
      return std::min(remaining, kSmallPieceSize);
    case Delivery::AllAtOnce:
      break;
  }
  return remaining;
}

}  // namespace

const char* to_string(Delivery delivery) {
  switch (delivery) {
    case Delivery::AllAtOnce:
      return "all at once";
    case Delivery::OneBytePerWrite:
      return "one byte per write";
    case Delivery::SmallPieces:
      return "small pieces";
  }
  return "?";
}

FakeServer::FakeServer(std::vector<Reply> replies, std::string address, std::uint16_t port,
                       AfterScript after)
    : script(std::move(replies)), after_script(after) {
  // Binding happens here and not on the worker, so a failure reaches the test as an exception,
  // before there is a thread to join, and the port is known once the constructor returns.
  try {
    listener = listen_tcp(address, port);
    bound_port = local_port(listener);
  } catch (const std::runtime_error& failure) {
    throw std::runtime_error(std::string("FakeServer: ") + failure.what());
  }
  worker = std::thread([this] { serve(); });
}

FakeServer::~FakeServer() {
  // Must be set before the join, which could otherwise wait until kLifetime runs out.
  stopping = true;
  worker.join();
}

std::uint16_t FakeServer::port() const { return bound_port; }

std::string FakeServer::port_text() const { return std::to_string(bound_port); }

std::vector<std::string> FakeServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex);
  return recorded;
}

bool FakeServer::wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex);
  // The count is tested before any waiting, so connections served earlier are not missed. Gives
  // false when the limit passes first.
  return served_changed.wait_for(lock, limit, [&] { return served >= count; });
}

void FakeServer::serve() {
  const auto end_of_life = Clock::now() + kLifetime;
  std::size_t next_reply = 0;
  while (!stopping && Clock::now() < end_of_life && listener.is_open()) {
    if (!wait_readable(listener, kPollSlice)) continue;
    Socket connection = accept_connection(listener);
    if (!connection.is_open()) continue;
    // Connections past the end of the script get no reply. The pointer stays valid because the
    // script does not change after construction.
    const Reply* reply = next_reply < script.size() ? &script[next_reply] : nullptr;
    ++next_reply;
    // Closed before the reply, so a connection made after it is refused.
    if (after_script == AfterScript::Refuse && next_reply >= script.size()) listener.close();
    serve_connection(connection, reply);
    connection.close();
    // Counted after the close, so a test woken by wait_for_connections knows that this connection
    // is finished.
    std::lock_guard<std::mutex> lock(mutex);
    ++served;
    served_changed.notify_all();
  }
}

void FakeServer::serve_connection(Socket& connection, const Reply* reply) {
  std::string request = receive_request(connection);
  {
    // Recorded before the reply goes out, so a client that has its reply can already find its
    // request in requests().
    std::lock_guard<std::mutex> lock(mutex);
    recorded.push_back(std::move(request));
  }
  if (reply != nullptr) send_reply(connection, *reply);
  finish_sending(connection);
}

// Reads in two phases: up to the empty line that ends the head, then up to the stated body length.
// Returns what has arrived when the client closes, the time limit passes or the server stops.
std::string FakeServer::receive_request(Socket& connection) const {
  const auto deadline = Clock::now() + kRequestLimit;
  std::string request;
  std::size_t head_end = std::string::npos;
  std::size_t wanted = 0;  // the whole request, once the head is complete
  char piece[64 * 1024];
  while (!stopping && Clock::now() < deadline) {
    // Checked before the subtraction below, which would wrap round if the request were already
    // longer than wanted.
    if (head_end != std::string::npos && request.size() >= wanted) break;
    if (!wait_readable(connection, kPollSlice)) continue;
    // Never past the stated body: the client may send nothing else, but the
    // record must hold exactly this request.
    const std::size_t room = head_end == std::string::npos
                                 ? sizeof piece
                                 : std::min(sizeof piece, wanted - request.size());
    const long received = receive_some(connection, piece, room);
    if (received <= 0) break;
    request.append(piece, static_cast<std::size_t>(received));
    if (head_end == std::string::npos) {
      // Searches from the start each time, because the four bytes may be split between two reads.
      head_end = request.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        head_end += 4;
        // A head of 100 bytes that states a body of 20 makes 120.
        wanted = head_end +
                 std::min(stated_content_length(std::string_view(request).substr(0, head_end)),
                          kLargestRecordedBody);
      }
    }
  }
  return request;
}

void FakeServer::send_reply(Socket& connection, const Reply& reply) const {
  const auto pause_end = Clock::now() + reply.pause_before;
  while (!stopping && Clock::now() < pause_end) {
    std::this_thread::sleep_for(std::min<Clock::duration>(kPollSlice, pause_end - Clock::now()));
  }
  if (reply.delivery != Delivery::AllAtOnce) send_small_writes_at_once(connection);
  // close_after is npos unless a test sets it, so the minimum is then the whole reply.
  const std::size_t reply_size = std::min(reply.close_after, reply.bytes.size());
  const auto deadline = Clock::now() + kReplyLimit;
  std::size_t bytes_sent = 0;
  while (bytes_sent < reply_size && !stopping && Clock::now() < deadline) {
    if (!wait_writable(connection, kPollSlice)) continue;
    const std::size_t size = piece_size(reply.delivery, reply_size - bytes_sent);
    const long sent = send_without_waiting(connection, reply.bytes.data() + bytes_sent, size);
    // Nothing was taken this time, so wait again; the deadline still ends the loop.
    if (sent == 0) continue;
    if (sent < 0) return;  // the client has gone
    // Advances by what was really sent, which can be less than the piece offered.
    bytes_sent += static_cast<std::size_t>(sent);
    if (reply.delivery == Delivery::OneBytePerWrite)
      std::this_thread::sleep_for(kPauseBetweenBytes);
  }
}

}  // namespace quillow::testing
