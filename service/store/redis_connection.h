// One blocking connection to a Redis server through hiredis, with a bound on
// the connect and on every command, so that a Redis that hangs costs a
// caller at most that long. Move-only; closes on destruction.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/store/redis_endpoint.h"

struct redisContext;
struct redisReply;

namespace quillow::service {

struct RedisTimeouts {
  std::chrono::milliseconds connect{500};
  std::chrono::milliseconds command{1000};
};

struct RedisReplyDeleter {
  void operator()(redisReply* reply) const;
};
using RedisReply = std::unique_ptr<redisReply, RedisReplyDeleter>;

// What a reply says, read without touching hiredis types.
bool is_error(const redisReply& reply);
bool is_nil(const redisReply& reply);
// The bytes of a string reply (empty for anything else).
std::string_view reply_text(const redisReply& reply);

class RedisConnection {
 public:
  RedisConnection() = default;
  RedisConnection(RedisConnection&& other) noexcept;
  RedisConnection& operator=(RedisConnection&& other) noexcept;
  ~RedisConnection();

  // Connects and selects the database. !is_open() on failure, with a reason.
  static RedisConnection open(const RedisEndpoint& endpoint, RedisTimeouts timeouts,
                              std::string& error);
  bool is_open() const { return context != nullptr; }
  void close();

  // Sends every command, then reads one reply per command, in order. Empty
  // when the connection failed (refused, reset, timed out): the connection is
  // closed then, since a reply may still be on its way. Error replies from
  // Redis come back as replies.
  std::vector<RedisReply> pipeline(const std::vector<std::vector<std::string_view>>& commands);
  RedisReply command(const std::vector<std::string_view>& arguments);
  // Why the last exchange failed.
  const std::string& failure() const { return failure_text; }

 private:
  explicit RedisConnection(redisContext* opened) : context(opened) {}
  void fail();

  redisContext* context = nullptr;
  std::string failure_text;
};

}  // namespace quillow::service
