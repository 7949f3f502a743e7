#include "service/http/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "service/http/client_key.h"
#include "service/http/http_text.h"
#include "service/http/multipart.h"
#include "service/http/request_framing.h"
#include "service/util/decimal.h"

namespace quillow::service {
namespace {

inline constexpr char kServerBusy[] = "too many uploads in progress, try again\n";
inline constexpr char kInternalError[] = "internal error\n";

// The routes read two query parameters; far more is no request of ours.
// Each parameter is a key and a value, and the path is one piece more.
constexpr std::size_t kMaxQueryParameters = 32;
constexpr std::size_t kMaxQueryPieces = 2 * kMaxQueryParameters + 1;
// Pieces of the request line being parsed on this thread: the library
// parses one request line at a time per thread, start to end.
thread_local std::size_t query_pieces = 0;
// Each address may hold this part of the upload budget.
constexpr std::size_t kAddressShareDivisor = 4;
constexpr std::size_t kQueuedUploadsPerWorker = 4;
// With the limits per address off, as behind a proxy that keeps them, every
// upload comes from the proxy's address, whose queue is all its clients'
// together: four per worker turned uploads away under 64 clients of one
// instance. What the queued uploads hold stays within the upload budget.
constexpr std::size_t kQueuedUploadsPerWorkerBehindProxy = 16;
// This part of the connection slots is kept free of idle keep-alive connections.
constexpr std::size_t kSpareSlotsDivisor = 16;

using SteadyClock = std::chrono::steady_clock;
using HeaderFields = std::vector<std::pair<std::string_view, std::string_view>>;
using QueryFields = std::vector<std::pair<std::string, std::string>>;

}  // namespace

// What the server keeps for one connection: whether it is between requests
// after a reply (for the drain), and the client key it is counted under.
struct ConnectionState {
  bool idle = false;
  ClientKey client;
  // The current request's target as the library found it in the request
  // line, before it cut the query off and unescaped it in place: a NUL
  // byte sent in it shows as a target shorter than the line's.
  const char* target = nullptr;
  std::size_t target_bytes = 0;
  bool target_sound = false;  // no control byte in it
};

// What the server keeps for one request between the library's calls. The
// fields a worker reads are filled on the library's thread before the
// connection is suspended, and the worker's reply is read only after it
// resumed the connection.
struct RequestState {
  std::string method;
  std::string version;  // as the request line gave it
  std::string path;
  std::string remote_address;
  ClientKey client;  // the key of its upload share and its turn at the workers
  SteadyClock::time_point started = SteadyClock::now();
  std::optional<std::size_t> declared_length;
  std::string content_type;
  QueryFields query;
  HeaderFields headers;  // the library's strings, kept until the request ends
  std::string body;
  std::size_t budget_bytes = 0;  // taken from the shared upload budget
  // Recognised as a program's upload once it passed the icon cap; from then
  // on its growth is charged to the programs' budget.
  bool program = false;
  std::size_t program_budget_bytes = 0;
  bool replied = false;
  // Decided while the body was still arriving: the library can only send a
  // reply once the whole request is in, so the rest is read and dropped.
  std::optional<HttpReply> refusal_reply;
  std::optional<HttpReply> worker_reply;
  // A refusal of the head, sent by us if the library had no room to.
  std::optional<FramingRefusal> head_refusal;
  const std::atomic<bool>* draining = nullptr;  // the server's
  unsigned status = 0;
  std::size_t reply_bytes = 0;
  std::optional<Rejection> refused;  // why, when the request was refused
};

namespace {

// The declared body length, when the request states one. One that is not a
// number or does not fit reads as the largest length, which the cap refuses.
std::optional<std::size_t> declared_length(MHD_Connection* connection) {
  const char* text =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (text == nullptr || *text == '\0') return std::nullopt;
  return static_cast<std::size_t>(parse_decimal(text, SIZE_MAX).value_or(SIZE_MAX));
}

// Appends one header field, at its true length (a value may hold bytes a
// C string cannot show), to the HeaderFields that `cls` points to.
MHD_Result collect_sized_field(void* cls, MHD_ValueKind, const char* key, size_t key_size,
                               const char* value, size_t value_size) noexcept {
  auto* fields = static_cast<HeaderFields*>(cls);
  try {
    fields->emplace_back(
        std::string_view(key, key_size),
        value == nullptr ? std::string_view() : std::string_view(value, value_size));
  } catch (const std::exception&) {
    return MHD_NO;  // out of memory: stop here rather than throw through the library
  }
  return MHD_YES;
}

// Appends one header or query field to the `Fields` that `cls` points to.
template <typename Fields>
MHD_Result collect_field(void* cls, MHD_ValueKind, const char* key, const char* value) noexcept {
  auto* fields = static_cast<Fields*>(cls);
  try {
    fields->emplace_back(key, value == nullptr ? "" : value);
  } catch (const std::exception&) {
    return MHD_NO;  // out of memory: stop here rather than throw through the library
  }
  return MHD_YES;
}

// The peer's address without the port, or empty when the library has none.
std::string remote_address_of(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return {};
  char text[INET6_ADDRSTRLEN] = {};
  const sockaddr* address = info->client_addr;
  if (address->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                sizeof text);
  } else if (address->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                sizeof text);
  }
  return text;
}

ClientKey client_key(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return client_key_of(info == nullptr ? nullptr : info->client_addr);
}

void release_reply_body(void* cls) {
  std::unique_ptr<std::shared_ptr<const std::string>> owner(
      static_cast<std::shared_ptr<const std::string>*>(cls));
}

// The library asks for a streamed body a buffer's worth at a time, as the
// socket takes it.
ssize_t read_reply_stream(void* cls, std::uint64_t offset, char* into, std::size_t capacity) {
  auto& stream = *static_cast<std::shared_ptr<ReplyStream>*>(cls);
  try {
    std::optional<std::size_t> read = stream->read(offset, into, capacity);
    if (read) return static_cast<ssize_t>(*read);
  } catch (const std::exception&) {
    // Out of memory, say: the body is cut off like one whose source went.
  }
  return MHD_CONTENT_READER_END_WITH_ERROR;
}

void release_reply_stream(void* cls) {
  std::unique_ptr<std::shared_ptr<ReplyStream>> owner(
      static_cast<std::shared_ptr<ReplyStream>*>(cls));
}

// What the library reads a streamed body into: one send's worth.
constexpr std::size_t kStreamBlockBytes = 32 * 1024;

// A response that borrows the reply's bytes without a copy, or reads its
// stream; the library frees our reference when it is done sending, even if
// the job is gone by then.
MHD_Response* library_response(const HttpReply& reply, std::size_t& body_bytes) {
  if (reply.stream) {
    body_bytes = static_cast<std::size_t>(reply.stream->size());
    auto keeper = std::make_unique<std::shared_ptr<ReplyStream>>(reply.stream);
    MHD_Response* response =
        MHD_create_response_from_callback(reply.stream->size(), kStreamBlockBytes,
                                          &read_reply_stream, keeper.get(), &release_reply_stream);
    if (response != nullptr) keeper.release();  // the library owns it now
    return response;
  }
  std::shared_ptr<const std::string> body =
      reply.body ? reply.body : std::make_shared<const std::string>();
  body_bytes = body->size();
  auto keeper = std::make_unique<std::shared_ptr<const std::string>>(body);
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      body->size(), const_cast<char*>(body->data()), &release_reply_body, keeper.get());
  if (response != nullptr) keeper.release();
  return response;
}

HttpReply busy_reply() { return retry_later(kServerBusy, Rejection::Busy); }

// After this reply the library closes the connection instead of reading on.
HttpReply closing_reply(unsigned status, const char* text) {
  HttpReply reply = refusal(status, text, Rejection::Malformed);
  reply.headers.emplace_back(MHD_HTTP_HEADER_CONNECTION, "close");
  return reply;
}

bool asks_to_close(const HttpReply& reply) {
  return std::any_of(reply.headers.begin(), reply.headers.end(),
                     [](const auto& field) { return field.first == MHD_HTTP_HEADER_CONNECTION; });
}

// The head as the library left it in its read buffer, where `method` and
// `version` point: the block runs from the method for the size the library
// counted. Empty (and so refused) when the pieces do not lie in it.
ParsedHead parsed_head(MHD_Connection* connection, const ConnectionState* state,
                       const RequestState& request, const char* method, const char* url,
                       const char* version) {
  ParsedHead head{request.version, false, 0, {}, request.headers};
  // The target runs to the space the library cut before the version.
  head.target_as_sent = state != nullptr && state->target_sound && url != nullptr &&
                        state->target == url && state->target + state->target_bytes + 1 == version;
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
  if (info == nullptr || method == nullptr || version == nullptr) return head;
  const char* const version_end = version + request.version.size();
  const char* const block_end = method + info->header_size;
  if (version < method || version_end > block_end) return head;
  head.request_line_bytes = static_cast<std::size_t>(version_end - method);
  head.field_lines =
      std::string_view(version_end, static_cast<std::size_t>(block_end - version_end));
  return head;
}

// The refusal of a head as one write of our own. The library builds a
// reply's head in what its connection memory has left beside the header
// block; a block just short of filling it leaves too little, and the
// library then closes the connection without a word.
void send_refusal_unbuilt(MHD_Connection* connection, const FramingRefusal& refusal) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (info == nullptr) return;
  const char* reason = MHD_get_reason_phrase_for(refusal.status);
  char head[256];
  const int head_bytes = std::snprintf(
      head, sizeof head,
      "HTTP/1.1 %u %s\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: "
      "%zu\r\n\r\n",
      refusal.status, reason, std::strlen(refusal.text));
  if (head_bytes <= 0 || static_cast<std::size_t>(head_bytes) >= sizeof head) return;
  std::string reply(head, static_cast<std::size_t>(head_bytes));
  reply += refusal.text;
  // Nothing of this request's reply went out, and the socket holds nothing
  // else to send: the few bytes fit at once.
  [[maybe_unused]] ssize_t sent =
      ::send(info->connect_fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

HttpRequest complete_request(const RequestState& request) {
  return HttpRequest{request.method,       request.path, request.query,
                     request.content_type, request.body, request.headers};
}

// A body over the cap: the route's own answer (a page, for a form a person
// sent), from the request line, query and header fields, or the plain one.
HttpReply too_large(const RouteTable& routes, MHD_Connection* connection, RequestState& request) {
  request.query.clear();
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collect_field<QueryFields>,
                            &request.query);
  HttpRequest head = complete_request(request);
  head.body = {};
  std::optional<HttpReply> reply = routes.too_large_reply(head);
  if (!reply) return refusal(413, kTooLarge, Rejection::TooLarge);
  reply->rejection = Rejection::TooLarge;
  return *reply;
}

}  // namespace

struct HttpServer::Callbacks {
  // `method`, `url` and `version` are the library's, in its read buffer.
  static MHD_Result on_headers(HttpServer& server, MHD_Connection* connection,
                               RequestState& request, const char* method, const char* url,
                               const char* version);
  static MHD_Result on_body_data(HttpServer& server, RequestState& request, const char* data,
                                 std::size_t size);
  static MHD_Result on_complete_request(HttpServer& server, MHD_Connection* connection,
                                        RequestState& request);
  static MHD_Result hand_to_worker(HttpServer& server, MHD_Connection* connection,
                                   RequestState& request);
  static bool take_budget(HttpServer& server, RequestState& request, std::size_t bytes);
  static MHD_Result send_reply(HttpServer& server, MHD_Connection* connection,
                               RequestState& request, const HttpReply& reply);
  static void finish_request(HttpServer& server, const RequestState& request, int termination_code);

  // The library runs every query key and value through here while it parses
  // the request line, before any other callback of ours sees the request.
  // Past the limit the request is refused here on the raw socket: the
  // library itself, once a few hundred parameters have filled its memory
  // pool, neither answers nor closes the connection until the idle
  // time-out. Nothing of the reply to this request has been sent yet, so a
  // whole reply of our own is what the client reads, and the shutdown makes
  // the library close the connection.
  static std::size_t on_unescape(void* cls, MHD_Connection* connection, char* text) noexcept {
    if (++query_pieces == kMaxQueryPieces + 1) {
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      if (info != nullptr) {
        static constexpr std::string_view kReply =
            "HTTP/1.1 414 URI Too Long\r\nConnection: close\r\nContent-Type: "
            "text/plain\r\nContent-Length: 26\r\n\r\ntoo many query parameters\n";
        // Counted first: a client that has read the refusal finds it in the metrics.
        record_query_refusal(*static_cast<HttpServer*>(cls), connection, kReply.size());
        [[maybe_unused]] ssize_t sent =
            ::send(info->connect_fd, kReply.data(), kReply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(info->connect_fd, SHUT_RDWR);
      }
    }
    return MHD_http_unescape(text);
  }

  // The request never reaches our other callbacks, so its refusal is
  // counted and logged here, like every other refusal.
  static void record_query_refusal(HttpServer& server, MHD_Connection* connection,
                                   std::size_t reply_bytes) noexcept {
    server.metrics.request_rejected(Rejection::Malformed);
    try {
      const std::string remote_address = remote_address_of(connection);
      RequestRecord record;
      record.method = "-";  // the library has not told us the method yet
      record.route = "-";
      record.remote_address = remote_address;
      record.status = 414;
      record.bytes = reply_bytes;
      record.rejection = Rejection::Malformed;
      server.log.request(record);
    } catch (const std::exception&) {
      // Out of memory for the log line: the refusal is still counted.
    }
  }

  // Once per request, with the request line in: the count starts again.
  static void* on_request_line(void* /*cls*/, const char* uri,
                               MHD_Connection* connection) noexcept {
    query_pieces = 0;
    if (ConnectionState* state = connection_state(connection)) {
      state->target = uri;
      state->target_bytes = uri == nullptr ? 0 : std::strlen(uri);
      state->target_sound = is_sound_target(std::string_view(uri, state->target_bytes));
    }
    return nullptr;
  }

  static ConnectionState* connection_state(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info == nullptr ? nullptr : static_cast<ConnectionState*>(info->socket_context);
  }

  // No exception may cross into the library's C frames: anything thrown
  // while handling a request (out of memory, no randomness) becomes a 500.
  static MHD_Result on_access(void* cls, MHD_Connection* connection, const char* url,
                              const char* method, const char* version, const char* upload_data,
                              size_t* upload_data_size, void** request_cls) noexcept {
    const auto& thread = *static_cast<const ServerThread*>(cls);
    try {
      return dispatch(thread, connection, url, method, version, upload_data, upload_data_size,
                      request_cls);
    } catch (const std::exception&) {
      if (*request_cls == nullptr) return MHD_NO;
      try {
        return send_reply(*thread.server, connection, *static_cast<RequestState*>(*request_cls),
                          text_reply(500, kInternalError));
      } catch (const std::exception&) {
        return MHD_NO;
      }
    }
  }

  static MHD_Result dispatch(const ServerThread& thread, MHD_Connection* connection,
                             const char* url, const char* method, const char* version,
                             const char* upload_data, size_t* upload_data_size,
                             void** request_cls) {
    HttpServer& server = *thread.server;
    if (*request_cls == nullptr) {
      auto state = std::make_unique<RequestState>();
      state->method = method;
      state->version = version == nullptr ? "" : version;
      state->path = url;
      state->draining = &server.draining;
      state->remote_address = remote_address_of(connection);
      state->client = client_key(connection);
      RequestState& request = *state;
      *request_cls = state.release();  // owned by the library until on_completed
      server.spread.request_started(thread.index);
      set_idle(server, connection, false);
      server.metrics.request_started();
      return on_headers(server, connection, request, method, url, version);
    }
    RequestState& request = *static_cast<RequestState*>(*request_cls);
    if (request.replied) {
      *upload_data_size = 0;  // a reply is out: the rest of the body is dropped
      return MHD_YES;
    }
    if (*upload_data_size != 0) {
      MHD_Result result = on_body_data(server, request, upload_data, *upload_data_size);
      *upload_data_size = 0;
      return result;
    }
    return on_complete_request(server, connection, request);
  }

  static void on_completed(void* cls, MHD_Connection* connection, void** request_cls,
                           MHD_RequestTerminationCode code) noexcept {
    std::unique_ptr<RequestState> request(static_cast<RequestState*>(*request_cls));
    *request_cls = nullptr;
    const auto& thread = *static_cast<const ServerThread*>(cls);
    auto& server = *thread.server;
    server.deadlines.request_ended(connection);
    if (!request) return;
    server.spread.request_finished(thread.index);
    // The library ends a request with an error once it found no room for
    // the reply's head: nothing of it was sent.
    if (code == MHD_REQUEST_TERMINATED_WITH_ERROR && request->head_refusal)
      send_refusal_unbuilt(connection, *request->head_refusal);
    set_idle(server, connection, true);
    server.upload_budget.give_back(request->client, request->budget_bytes);
    server.program_budget.give_back(request->client, request->program_budget_bytes);
    try {
      finish_request(server, *request, code);
    } catch (const std::exception&) {
      // A log line or series that cannot be built is dropped; the request is done.
    }
  }

  static void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                            MHD_ConnectionNotificationCode code) noexcept {
    const auto& thread = *static_cast<const ServerThread*>(cls);
    auto& server = *thread.server;
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const std::size_t open = server.open_connections.fetch_add(1) + 1;
      // Near the limit, idle keep-alive connections make room, so that
      // clients holding many between requests (each within its own limit)
      // cannot take every slot from a new one.
      const std::size_t spare = server.options.max_connections / kSpareSlotsDivisor;
      if (open + spare > server.options.max_connections)
        server.deadlines.close_idle(open + spare - server.options.max_connections);
      query_pieces = 0;
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      try {
        auto state = std::make_unique<ConnectionState>();
        state->client = client_key(connection);
        // The check before the accept lets a few through when connections
        // of one client arrive on several threads at once; those go here.
        const bool within_limit = server.address_connections.opened(state->client);
        *socket_context = state.release();  // freed at CLOSED
        if (info != nullptr) {
          server.deadlines.opened(connection, info->connect_fd);
          if (!within_limit) ::shutdown(info->connect_fd, SHUT_RDWR);
        }
      } catch (const std::bad_alloc&) {
        // Untracked: the drain then waits for this connection to close, and
        // it goes without a header deadline or a count for its address.
      }
      return;
    }
    server.deadlines.closed(connection);
    std::unique_ptr<ConnectionState> state(static_cast<ConnectionState*>(*socket_context));
    *socket_context = nullptr;
    if (state) {
      if (state->idle) server.idle_connections.fetch_sub(1);
      server.address_connections.closed(state->client);
    }
    server.open_connections.fetch_sub(1);
    server.taken_slots.fetch_sub(1);
    server.spread.closed(thread.index);
  }

  static void log_warning(HttpServer& server, const std::string& message) noexcept {
    try {
      server.log.event(LogLevel::Warning, message);
    } catch (const std::exception&) {
      // Out of memory while logging: the message is dropped.
    }
  }

  // Whether a client at `address` may open one more connection now.
  static bool has_room(HttpServer& server, const sockaddr* address) noexcept {
    try {
      return server.address_connections.has_room(client_key_of(address));
    } catch (const std::exception&) {
      return false;
    }
  }

  // Before the library takes a new connection, on every listener: one from a
  // client that holds its limit already, or one past the total, is closed at
  // once. A connection let in holds a slot until it is closed.
  static MHD_Result on_accept(void* cls, const sockaddr* address, socklen_t) noexcept {
    auto& server = *static_cast<HttpServer*>(cls);
    if (!has_room(server, address)) return MHD_NO;
    std::size_t taken = server.taken_slots.load();
    do {
      if (taken >= server.options.max_connections) {
        log_warning(server, "connection limit reached: a new connection was closed");
        return MHD_NO;
      }
    } while (!server.taken_slots.compare_exchange_weak(taken, taken + 1));
    return MHD_YES;
  }

  // Marks the connection busy (a request began) or idle (its reply is done).
  static void set_idle(HttpServer& server, MHD_Connection* connection, bool idle) {
    ConnectionState* state = connection_state(connection);
    if (state == nullptr || state->idle == idle) return;
    state->idle = idle;
    if (idle) {
      server.idle_connections.fetch_add(1);
    } else {
      server.idle_connections.fetch_sub(1);
    }
  }

  // Connection refusals (a failed accept, say) arrive here.
  static void on_library_message(void* cls, const char* format, va_list arguments) {
    auto& server = *static_cast<HttpServer*>(cls);
    char message[512];
    std::vsnprintf(message, sizeof message, format, arguments);
    try {
      // Its messages may quote a request's target, query and all.
      server.log.event(LogLevel::Warning, loggable_message(message));
    } catch (const std::exception&) {
      // Out of memory while logging: the message is dropped.
    }
  }
};

namespace {

// Windows programs and libraries begin with these bytes.
constexpr std::string_view kProgramSignature = "MZ";

// Whether a form part in `body_start` begins as a program does.
bool holds_program(const RequestState& request, std::string_view body_start) {
  for (const auto& [name, value] : request.headers) {
    if (!equals_ignoring_case(name, "Content-Type")) continue;
    const std::optional<std::string_view> boundary = form_data_boundary(value);
    return boundary && has_part_beginning_with(body_start, *boundary, kProgramSignature);
  }
  return false;
}

std::size_t address_share(const ServerOptions& options) {
  if (options.max_connections_per_address == 0) return 0;
  return std::max<std::size_t>(options.max_buffered_upload_bytes / kAddressShareDivisor,
                               options.max_request_bytes);
}

// The library's own limit is never to be reached: on_accept keeps the
// total. Refusing a connection handed to it, the library stops seeing the
// other connections of that server close, and then never stops. Any one
// server may hold every connection, and the library counts a closed
// connection until it reaps it, after ours have let go of it: twice the limit.
unsigned library_connection_limit(const ServerOptions& options) {
  const std::uint64_t wanted = std::uint64_t{options.max_connections} * 2;
  return static_cast<unsigned>(std::min<std::uint64_t>(wanted, UINT_MAX));
}

std::size_t largest_body(const ServerOptions& options) {
  return std::max(options.max_request_bytes, options.max_program_bytes);
}

std::size_t upload_queue_length(const ServerOptions& options) {
  if (options.upload_queue != 0) return options.upload_queue;
  const std::size_t per_worker = options.max_connections_per_address == 0
                                     ? kQueuedUploadsPerWorkerBehindProxy
                                     : kQueuedUploadsPerWorker;
  return per_worker * std::max(1u, options.threads);
}

// One client may take a quarter of the workers' places, as of the upload
// budget, and run on three quarters of the workers at once: with its turn
// among the others it slows only itself.
std::size_t worker_places_share(const ServerOptions& options) {
  if (options.max_connections_per_address == 0) return 0;
  const std::size_t places = std::max(1u, options.threads) + upload_queue_length(options);
  return std::max<std::size_t>(1, places / kAddressShareDivisor);
}

std::size_t worker_threads_share(const ServerOptions& options) {
  if (options.max_connections_per_address == 0) return 0;
  const unsigned threads = std::max(1u, options.threads);
  return std::max<std::size_t>(1, threads - threads / kAddressShareDivisor);
}

}  // namespace

HttpServer::HttpServer(ServerOptions server_options, RouteTable& server_routes,
                       Metrics& service_metrics)
    : options(std::move(server_options)),
      routes(server_routes),
      metrics(service_metrics),
      log(options.log, options.log_format),
      address_connections(options.max_connections_per_address),
      upload_budget(options.max_buffered_upload_bytes, address_share(options)),
      // No share per address: one upload of the largest program must fit.
      program_budget(largest_body(options), 0),
      deadlines(options.header_timeout),
      upload_workers(std::max(1u, options.threads), upload_queue_length(options),
                     worker_places_share(options), worker_threads_share(options)),
      spread(std::max(1u, options.threads)) {}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::start(std::string& error, int& bind_errno) {
  std::vector<ListenSocket> listeners;
  if (!bind_listen_sockets(options.address, options.port, listeners, error, bind_errno))
    return false;
  return start(std::move(listeners), error);
}

bool HttpServer::start(ListenSocket listener, std::string& error) {
  std::vector<ListenSocket> listeners;
  listeners.push_back(std::move(listener));
  return start(std::move(listeners), error);
}

bool HttpServer::start(std::vector<ListenSocket> listeners, std::string& error) {
  if (listeners.empty()) {
    error = "no socket to listen on";
    return false;
  }
  bound_port = listeners.front().port();
  // No listening socket of the library's own: the acceptor hands each
  // server its connections, and ITC wakes it for one.
  // Suspend and resume: uploads wait for a worker with their connection suspended.
  // poll, not epoll: a server thread watches only its own connections.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC |
                   MHD_USE_NO_LISTEN_SOCKET | MHD_USE_SUPPRESS_DATE_NO_CLOCK | MHD_USE_ERROR_LOG |
                   MHD_ALLOW_SUSPEND_RESUME;
  server_threads.resize(spread.threads());  // never grows again: the library holds their addresses
  deadlines.start();
  for (std::size_t i = 0; i < server_threads.size(); ++i) {
    ServerThread& thread = server_threads[i];
    thread.server = this;
    thread.index = i;
    MHD_OptionItem settings[] = {
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&Callbacks::on_library_message),
         this},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(options.idle_timeout.count()),
         nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kConnectionMemoryBytes),
         nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(library_connection_limit(options)),
         nullptr},
        {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&Callbacks::on_request_line),
         this},
        {MHD_OPTION_UNESCAPE_CALLBACK, reinterpret_cast<intptr_t>(&Callbacks::on_unescape), this},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Callbacks::on_completed),
         &thread},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Callbacks::on_connection),
         &thread},
        {MHD_OPTION_END, 0, nullptr},
    };
    thread.daemon = MHD_start_daemon(flags, 0, &Callbacks::on_accept, this, &Callbacks::on_access,
                                     &thread, MHD_OPTION_ARRAY, settings, MHD_OPTION_END);
    if (thread.daemon == nullptr) {
      stop();
      error = "the HTTP library could not start";
      return false;
    }
  }
  const auto hand_over = [this](int descriptor, const sockaddr* address, socklen_t length) {
    std::optional<std::size_t> own = incoming_cpu.position_of(descriptor);
    if (own) *own %= server_threads.size();
    const std::size_t chosen = spread.least_busy(own);
    // The library asks on_accept first, and closes the descriptor itself
    // when it does not take the connection.
    if (MHD_add_connection(server_threads[chosen].daemon, descriptor, address, length) == MHD_YES)
      spread.opened(chosen);
  };
  const auto failure = [this](int error_number) {
    Callbacks::log_warning(
        *this, std::string("accepting a connection failed: ") + std::strerror(error_number));
  };
  if (!acceptor.start(std::move(listeners), hand_over, failure, error)) {
    stop();
    return false;
  }
  return true;
}

void HttpServer::stop_accepting() {
  draining = true;
  acceptor.stop();
}

bool HttpServer::drained() const { return open_connections.load() == idle_connections.load(); }

void HttpServer::stop() {
  acceptor.stop();  // no connection is handed to a stopped server
  if (server_threads.empty()) return;
  // The workers answer what they hold first: the library may not stop while
  // a connection waits suspended for one of them.
  upload_workers.stop();
  for (ServerThread& thread : server_threads) {
    if (thread.daemon != nullptr) MHD_stop_daemon(thread.daemon);
  }
  server_threads.clear();
  deadlines.stop();
}

MHD_Result HttpServer::Callbacks::on_headers(HttpServer& server, MHD_Connection* connection,
                                             RequestState& request, const char* method,
                                             const char* url, const char* version) {
  server.deadlines.headers_complete(connection);
  MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &collect_sized_field, &request.headers);
  if (std::optional<FramingRefusal> refusal = check_framing(
          parsed_head(connection, connection_state(connection), request, method, url, version))) {
    request.head_refusal = refusal;
    return send_reply(server, connection, request, closing_reply(refusal->status, refusal->text));
  }
  request.declared_length = declared_length(connection);
  if (std::optional<HttpReply> reply = server.routes.early_reply(request.method, request.path)) {
    return send_reply(server, connection, request, *reply);
  }
  // Whether the body is a program's shows only as it arrives.
  const std::size_t route_cap =
      server.routes.request_cap(request.path).value_or(server.options.max_request_bytes);
  if (request.declared_length &&
      *request.declared_length > std::max(route_cap, largest_body(server.options)))
    return send_reply(server, connection, request, too_large(server.routes, connection, request));
  return MHD_YES;
}

MHD_Result HttpServer::Callbacks::on_body_data(HttpServer& server, RequestState& request,
                                               const char* data, std::size_t size) {
  // A body still trickling in after the deadline: no reply can be sent before
  // it ends, so the connection is closed.
  if (SteadyClock::now() - request.started > server.options.request_timeout) {
    request.refused = Rejection::TimedOut;
    server.metrics.request_rejected(Rejection::TimedOut);
    return MHD_NO;
  }
  if (request.refusal_reply) return MHD_YES;
  // A route may have a cap of its own (a form carrying several files).
  const std::size_t route_cap =
      server.routes.request_cap(request.path).value_or(server.options.max_request_bytes);
  if (!request.program && size > route_cap - request.body.size()) {
    // Bodies arrive in small pieces; only a first piece past the cap is
    // looked at on its own.
    request.program =
        holds_program(request, request.body.empty() ? std::string_view(data, size) : request.body);
  }
  const std::size_t cap =
      request.program ? std::max(route_cap, largest_body(server.options)) : route_cap;
  const std::size_t held = request.budget_bytes + request.program_budget_bytes;
  if (size > cap - request.body.size()) {
    request.refusal_reply = refusal(413, kTooLarge, Rejection::TooLarge);
  } else if (std::size_t needed = request.body.size() + size; needed > held) {
    // The budget pays for the buffer as it grows (doubling, up to the stated
    // length or the cap), so what is charged is what the body really holds.
    // When the doubled buffer does not fit, one of exactly the bytes in hand
    // may: the body is refused only when those do not fit.
    std::size_t limit = std::min(request.declared_length.value_or(cap), cap);
    std::size_t grown = std::max(needed, std::min(limit, held * 2));
    if ((grown > needed && take_budget(server, request, grown - held)) ||
        take_budget(server, request, needed - held)) {
      request.body.reserve(request.budget_bytes + request.program_budget_bytes);
      request.body.append(data, size);
      return MHD_YES;
    }
    request.refusal_reply = busy_reply();
  } else {
    request.body.append(data, size);
    return MHD_YES;
  }
  std::string().swap(request.body);
  return MHD_YES;
}

MHD_Result HttpServer::Callbacks::on_complete_request(HttpServer& server,
                                                      MHD_Connection* connection,
                                                      RequestState& request) {
  if (request.refusal_reply) {
    if (request.refusal_reply->status == 413)
      request.refusal_reply = too_large(server.routes, connection, request);
    return send_reply(server, connection, request, *request.refusal_reply);
  }
  if (request.worker_reply) return send_reply(server, connection, request, *request.worker_reply);
  const char* content_type =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
  if (content_type != nullptr) request.content_type = content_type;
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collect_field<QueryFields>,
                            &request.query);
  if (request.method == "POST") return hand_to_worker(server, connection, request);
  return send_reply(server, connection, request, server.routes.handle(complete_request(request)));
}

MHD_Result HttpServer::Callbacks::hand_to_worker(HttpServer& server, MHD_Connection* connection,
                                                 RequestState& request) {
  // Suspended before the worker may resume it; the library calls us again
  // (with no body bytes) once it is resumed, and the reply goes out then.
  MHD_suspend_connection(connection);
  bool taken =
      server.upload_workers.try_run(request.client, [&server, connection, &request]() noexcept {
        try {
          request.worker_reply = server.routes.handle(complete_request(request));
        } catch (const std::exception&) {
          request.worker_reply.reset();
          try {
            request.worker_reply = text_reply(500, kInternalError);
          } catch (const std::exception&) {
            // No reply at all: the resumed call finds none and fails the request.
          }
        }
        MHD_resume_connection(connection);
      });
  if (!taken) {
    request.worker_reply = busy_reply();
    MHD_resume_connection(connection);
  }
  return MHD_YES;
}

bool HttpServer::Callbacks::take_budget(HttpServer& server, RequestState& request,
                                        std::size_t bytes) {
  UploadBudget& budget = request.program ? server.program_budget : server.upload_budget;
  if (!budget.take(request.client, bytes)) return false;
  (request.program ? request.program_budget_bytes : request.budget_bytes) += bytes;
  return true;
}

MHD_Result HttpServer::Callbacks::send_reply(HttpServer& server, MHD_Connection* connection,
                                             RequestState& request, const HttpReply& reply) {
  request.replied = true;
  request.status = reply.status;
  if (reply.rejection) {
    request.refused = reply.rejection;
    server.metrics.request_rejected(*reply.rejection);
  }
  MHD_Response* response = library_response(reply, request.reply_bytes);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.content_type);
  // Draining: a keep-alive client must not send its next request here.
  if (request.draining != nullptr && *request.draining && !asks_to_close(reply))
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  for (const auto& [name, value] : reply.headers)
    MHD_add_response_header(response, name.c_str(), value.c_str());
  MHD_Result queued = MHD_queue_response(connection, reply.status, response);
  MHD_destroy_response(response);
  return queued;
}

void HttpServer::Callbacks::finish_request(HttpServer& server, const RequestState& request,
                                           int termination_code) {
  auto elapsed = SteadyClock::now() - request.started;
  server.metrics.request_finished(server.routes.route_of(request.path), request.status, elapsed);
  // Quiet drops the lines of served requests; a refusal is what an operator
  // looks for, so it is logged either way.
  if (server.options.quiet && !request.refused) return;
  RequestRecord record;
  record.method = request.method;
  // The path alone: the query carries the job id, which is what grants
  // access to the images.
  record.route = request.path;
  record.remote_address = request.remote_address;
  record.status = request.status;
  record.bytes = request.reply_bytes;
  record.milliseconds = std::chrono::duration<double, std::milli>(elapsed).count();
  record.rejection = request.refused;
  record.ended_early =
      request.status == 0 || termination_code != MHD_REQUEST_TERMINATED_COMPLETED_OK;
  server.log.request(record);
}

}  // namespace quillow::service
