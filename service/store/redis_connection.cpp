/*
 * Wraps a hiredis context in a move-only owner. open yields either a connection that is ready for
 * commands or a closed one with the reason in `error`. Every exchange goes through pipeline, and
 * command is a pipeline of one. When an exchange breaks off, fail records the reason and closes
 * the context, so later calls report "not connected" until the object is replaced by a newly
 * opened one.
 */
#include "service/store/redis_connection.h"

#include <hiredis/hiredis.h>
#include <sys/time.h>

#include <utility>

namespace quillow::service {
namespace {

timeval to_timeval(std::chrono::milliseconds span) {
  // A timeval keeps whole seconds and microseconds apart: 1500 ms becomes 1 s and 500000 µs.
  return timeval{static_cast<time_t>(span.count() / 1000),
                 static_cast<suseconds_t>((span.count() % 1000) * 1000)};
}

}  // namespace

void RedisReplyDeleter::operator()(redisReply* reply) const { freeReplyObject(reply); }

bool is_error(const redisReply& reply) { return reply.type == REDIS_REPLY_ERROR; }
bool is_nil(const redisReply& reply) { return reply.type == REDIS_REPLY_NIL; }

// The view points into the reply and is valid only as long as the reply lives. The length comes
// from Redis, so bytes of zero inside the value are kept.
std::string_view reply_text(const redisReply& reply) {
  if (reply.type != REDIS_REPLY_STRING || reply.str == nullptr) return {};
  return {reply.str, reply.len};
}

RedisConnection::RedisConnection(RedisConnection&& other) noexcept
    : context(std::exchange(other.context, nullptr)), failure_text(std::move(other.failure_text)) {}

RedisConnection& RedisConnection::operator=(RedisConnection&& other) noexcept {
  // Without this check a self-assignment would free the very context it is about to keep.
  if (this != &other) {
    close();
    context = std::exchange(other.context, nullptr);
    failure_text = std::move(other.failure_text);
  }
  return *this;
}

RedisConnection::~RedisConnection() { close(); }

void RedisConnection::close() {
  if (context != nullptr) redisFree(context);
  context = nullptr;
}

RedisConnection RedisConnection::open(const RedisEndpoint& endpoint, RedisTimeouts timeouts,
                                      std::string& error) {
  // The context is owned from here on, so each early return below frees it through the destructor.
  RedisConnection connection(
      redisConnectWithTimeout(endpoint.host.c_str(), endpoint.port, to_timeval(timeouts.connect)));
  if (connection.context == nullptr) {
    error = "out of memory";
    return {};
  }
  if (connection.context->err != 0) {
    error = connection.context->errstr;
    return {};
  }
  // Without this a Redis that accepts and then stalls would hold the caller.
  if (redisSetTimeout(connection.context, to_timeval(timeouts.command)) != REDIS_OK) {
    error = "cannot set the command time-out";
    return {};
  }
  // A new connection starts in database 0, so SELECT and its round trip are needed only for
  // another one.
  if (endpoint.database != 0) {
    std::string database = std::to_string(endpoint.database);
    RedisReply selected = connection.command({"SELECT", database});
    if (!selected || is_error(*selected)) {
      error = selected ? std::string(selected->str, selected->len) : connection.failure();
      return {};
    }
  }
  return connection;
}

std::vector<RedisReply> RedisConnection::pipeline(
    const std::vector<std::vector<std::string_view>>& commands) {
  std::vector<RedisReply> replies;
  if (context == nullptr) {
    failure_text = "not connected";
    return replies;
  }
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  for (const std::vector<std::string_view>& arguments : commands) {
    argv.clear();
    lengths.clear();
    for (std::string_view argument : arguments) {
      argv.push_back(argument.data());
      lengths.push_back(argument.size());
    }
    // hiredis formats the command into its own output buffer, so both vectors can be reused for
    // the next one. Explicit lengths let arguments hold zero bytes and need no terminator.
    if (redisAppendCommandArgv(context, static_cast<int>(argv.size()), argv.data(),
                               lengths.data()) != REDIS_OK) {
      fail();
      return {};
    }
  }
  replies.reserve(commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    void* reply = nullptr;
    // The first call sends what was buffered above, then waits for a reply. On a failure the
    // replies already read are dropped too, so the caller gets one per command or none.
    if (redisGetReply(context, &reply) != REDIS_OK || reply == nullptr) {
      fail();
      return {};
    }
    replies.emplace_back(static_cast<redisReply*>(reply));
  }
  return replies;
}

RedisReply RedisConnection::command(const std::vector<std::string_view>& arguments) {
  std::vector<RedisReply> replies = pipeline({arguments});
  return replies.empty() ? nullptr : std::move(replies.front());
}

void RedisConnection::fail() {
  // The text has to be copied before close(), which frees the context that holds it. Needs a
  // context that is not null.
  failure_text = context->errstr[0] != '\0' ? context->errstr : "connection lost";
  close();
}

}  // namespace quillow::service
