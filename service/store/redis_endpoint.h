// Where the Redis store is, as the command line gives it: one server,
// redis://HOST:PORT[/DB], or the Sentinels that name the current primary of
// a replicated set, redis-sentinel://HOST:PORT[,HOST:PORT...]/NAME[/DB].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillow::service {

struct RedisEndpoint {
  std::string host;
  std::uint16_t port = 6379;
  unsigned database = 0;

  friend bool operator==(const RedisEndpoint&, const RedisEndpoint&) = default;
};

struct RedisLocation {
  // The server itself; with Sentinels, only its database counts until they
  // name the primary.
  RedisEndpoint server;
  std::vector<RedisEndpoint> sentinels;  // empty: the one server above
  std::string master_name;               // the set's name the Sentinels know

  bool uses_sentinel() const { return !sentinels.empty(); }
  friend bool operator==(const RedisLocation&, const RedisLocation&) = default;
};

// Nothing for any text that is not redis://HOST:PORT[/DB] with a port from 1
// to 65535.
std::optional<RedisEndpoint> parse_redis_url(std::string_view url);
// Either form; nothing for anything else (no Sentinel, an empty name, a
// port out of range).
std::optional<RedisLocation> parse_store_url(std::string_view url);
std::string to_string(const RedisEndpoint& endpoint);  // HOST:PORT
// HOST:PORT, or the Sentinels and the name: H1:P1,H2:P2/NAME.
std::string to_string(const RedisLocation& location);

}  // namespace quillow::service
