#include "service/server/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "service/server/decimal.h"

namespace quillow::service {
namespace {

inline constexpr char kServerBusy[] = "too many uploads in progress, try again\n";
inline constexpr char kInternalError[] = "internal error\n";

using SteadyClock = std::chrono::steady_clock;

}  // namespace

// What the server keeps for one connection, for the drain: whether it is
// between requests after a reply.
struct ConnectionState {
  bool idle = false;
};

// What the server keeps for one request between the library's calls.
struct RequestState {
  std::string method;
  std::string path;
  std::string remote_address;
  SteadyClock::time_point started = SteadyClock::now();
  std::string body;
  std::size_t budget_bytes = 0;  // taken from the shared upload budget
  bool replied = false;
  // Decided while the body was still arriving: the library can only send a
  // reply once the whole request is in, so the rest is read and dropped.
  std::optional<HttpReply> rejection;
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

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, const char* value) noexcept {
  auto* headers = static_cast<std::vector<std::pair<std::string_view, std::string_view>>*>(cls);
  try {
    headers->emplace_back(key, value == nullptr ? "" : value);
  } catch (const std::exception&) {
    return MHD_NO;
  }
  return MHD_YES;
}

MHD_Result collect_query(void* cls, MHD_ValueKind, const char* key, const char* value) noexcept {
  auto* query = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
  try {
    query->emplace_back(key, value == nullptr ? "" : value);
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

void release_reply_body(void* cls) {
  std::unique_ptr<std::shared_ptr<const std::string>> owner(
      static_cast<std::shared_ptr<const std::string>*>(cls));
}

}  // namespace

struct HttpServer::Callbacks {
  static MHD_Result on_headers(HttpServer& server, MHD_Connection* connection,
                               RequestState& request);
  static MHD_Result on_body_data(HttpServer& server, RequestState& request, const char* data,
                                 std::size_t size);
  static MHD_Result on_complete_request(HttpServer& server, MHD_Connection* connection,
                                        RequestState& request);
  static bool take_budget(HttpServer& server, RequestState& request, std::size_t bytes);
  static MHD_Result send_reply(HttpServer& server, MHD_Connection* connection,
                               RequestState& request, const HttpReply& reply);
  static void finish_request(HttpServer& server, const RequestState& request, int termination_code);

  // No exception may cross into the library's C frames: anything thrown
  // while handling a request (out of memory, no randomness) becomes a 500.
  static MHD_Result on_access(void* cls, MHD_Connection* connection, const char* url,
                              const char* method, const char* /*version*/, const char* upload_data,
                              size_t* upload_data_size, void** request_cls) noexcept {
    try {
      return dispatch(*static_cast<HttpServer*>(cls), connection, url, method, upload_data,
                      upload_data_size, request_cls);
    } catch (const std::exception&) {
      if (*request_cls == nullptr) return MHD_NO;
      try {
        return send_reply(*static_cast<HttpServer*>(cls), connection,
                          *static_cast<RequestState*>(*request_cls),
                          Routes::text_reply(500, kInternalError));
      } catch (const std::exception&) {
        return MHD_NO;
      }
    }
  }

  static MHD_Result dispatch(HttpServer& server, MHD_Connection* connection, const char* url,
                             const char* method, const char* upload_data, size_t* upload_data_size,
                             void** request_cls) {
    if (*request_cls == nullptr) {
      auto state = std::make_unique<RequestState>();
      state->method = method;
      state->path = url;
      state->draining = &server.draining;
      state->remote_address = remote_address_of(connection);
      RequestState& request = *state;
      *request_cls = state.release();  // owned by the library until on_completed
      set_idle(server, connection, false);
      server.metrics.request_started();
      return on_headers(server, connection, request);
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
    if (!request) return;
    auto& server = *static_cast<HttpServer*>(cls);
    set_idle(server, connection, true);
    server.buffered_upload_bytes.fetch_sub(request->budget_bytes);
    try {
      finish_request(server, *request, code);
    } catch (const std::exception&) {
      // A log line or series that cannot be built is dropped; the request is done.
    }
  }

  static void on_connection(void* cls, MHD_Connection*, void** socket_context,
                            MHD_ConnectionNotificationCode code) noexcept {
    auto& server = *static_cast<HttpServer*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      server.open_connections.fetch_add(1);
      try {
        *socket_context = std::make_unique<ConnectionState>().release();  // freed at CLOSED
      } catch (const std::bad_alloc&) {
        // Untracked: the drain then waits for this connection to close.
      }
      return;
    }
    std::unique_ptr<ConnectionState> state(static_cast<ConnectionState*>(*socket_context));
    *socket_context = nullptr;
    if (state && state->idle) server.idle_connections.fetch_sub(1);
    server.open_connections.fetch_sub(1);
  }

  // Marks the connection busy (a request began) or idle (its reply is done).
  static void set_idle(HttpServer& server, MHD_Connection* connection, bool idle) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    auto* state = info == nullptr ? nullptr : static_cast<ConnectionState*>(info->socket_context);
    if (state == nullptr || state->idle == idle) return;
    state->idle = idle;
    if (idle) {
      server.idle_connections.fetch_add(1);
    } else {
      server.idle_connections.fetch_sub(1);
    }
  }

  // Connection refusals (the connection limit, a failed accept) arrive here.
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

HttpServer::HttpServer(ServerOptions server_options, Routes& server_routes,
                       Metrics& service_metrics)
    : options(std::move(server_options)),
      routes(server_routes),
      metrics(service_metrics),
      log(options.log, options.log_format) {}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::start(std::string& error, int& bind_errno) {
  ListenSocket listener;
  if (!bind_listen_socket(options.address, options.port, listener, error, bind_errno)) return false;
  return start(std::move(listener), error);
}

bool HttpServer::start(ListenSocket listener, std::string& error) {
  bound_port = listener.port();
  // ITC: stop_accepting needs it to take the socket back from the threads.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC |
                   MHD_USE_SUPPRESS_DATE_NO_CLOCK | MHD_USE_ERROR_LOG;
  const MHD_OptionItem logger{MHD_OPTION_EXTERNAL_LOGGER,
                              reinterpret_cast<intptr_t>(&Callbacks::on_library_message), this};
  std::vector<MHD_OptionItem> settings = {
      logger,
      {MHD_OPTION_LISTEN_SOCKET, listener.descriptor(), nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(options.idle_timeout.count()), nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(options.max_connections), nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Callbacks::on_completed), this},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Callbacks::on_connection), this},
  };
  // The library wants no pool at all rather than a pool of one.
  if (options.threads > 1)
    settings.push_back({MHD_OPTION_THREAD_POOL_SIZE, options.threads, nullptr});
  settings.push_back({MHD_OPTION_END, 0, nullptr});
  daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Callbacks::on_access, this,
                            MHD_OPTION_ARRAY, settings.data(), MHD_OPTION_END);
  if (daemon == nullptr) {
    error = "the HTTP library could not start";
    return false;
  }
  listener.release();  // the library closes it when it stops
  return true;
}

void HttpServer::stop_accepting() {
  draining = true;
  if (daemon == nullptr) return;
  // The library hands the socket back instead of closing it at stop.
  ListenSocket taken_back(MHD_quiesce_daemon(daemon));
}

bool HttpServer::drained() const { return open_connections.load() == idle_connections.load(); }

void HttpServer::stop() {
  if (daemon != nullptr) MHD_stop_daemon(daemon);
  daemon = nullptr;
}

MHD_Result HttpServer::Callbacks::on_headers(HttpServer& server, MHD_Connection* connection,
                                             RequestState& request) {
  std::optional<std::size_t> length = declared_length(connection);
  if (std::optional<HttpReply> reply =
          server.routes.early_reply(request.method, request.path, length)) {
    return send_reply(server, connection, request, *reply);
  }
  if (length && *length > 0) {
    // Reserve the declared body at once, against the budget shared by all
    // connections, so that many half-sent uploads cannot exhaust memory.
    if (!take_budget(server, request, *length))
      return send_reply(server, connection, request,
                        Routes::refusal(503, kServerBusy, Rejection::Busy));
    request.body.reserve(*length);
  }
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
  if (request.rejection) return MHD_YES;
  if (size > server.options.max_request_bytes - request.body.size()) {
    request.rejection = Routes::refusal(413, kTooLarge, Rejection::TooLarge);
  } else if (std::size_t needed = request.body.size() + size;
             needed > request.budget_bytes &&
             !take_budget(server, request, needed - request.budget_bytes)) {
    request.rejection = Routes::refusal(503, kServerBusy, Rejection::Busy);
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
  if (request.rejection) return send_reply(server, connection, request, *request.rejection);
  HttpRequest complete;
  complete.method = request.method;
  complete.path = request.path;
  complete.body = request.body;
  const char* content_type =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
  if (content_type != nullptr) complete.content_type = content_type;
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collect_query, &complete.query);
  // The library keeps these strings until the request ends.
  MHD_get_connection_values(connection, MHD_HEADER_KIND, &collect_header, &complete.headers);
  return send_reply(server, connection, request, server.routes.handle(complete));
}

bool HttpServer::Callbacks::take_budget(HttpServer& server, RequestState& request,
                                        std::size_t bytes) {
  std::size_t held = server.buffered_upload_bytes.fetch_add(bytes);
  if (held + bytes > server.options.max_buffered_upload_bytes) {
    server.buffered_upload_bytes.fetch_sub(bytes);
    return false;
  }
  request.budget_bytes += bytes;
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
  std::shared_ptr<const std::string> body =
      reply.body ? reply.body : std::make_shared<const std::string>();
  request.reply_bytes = body->size();
  // The reply borrows the bytes without a copy; the library frees our
  // reference when it is done sending, even if the job is gone by then.
  auto keeper = std::make_unique<std::shared_ptr<const std::string>>(body);
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      body->size(), const_cast<char*>(body->data()), &release_reply_body, keeper.get());
  if (response == nullptr) return MHD_NO;
  keeper.release();  // the library owns it now
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.content_type);
  // Draining: a keep-alive client must not send its next request here.
  if (request.draining != nullptr && *request.draining)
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
