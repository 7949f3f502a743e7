// The address of a Redis server as the command line gives it:
// redis://HOST:PORT, optionally with /DB for a database number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillow::service {

struct RedisEndpoint {
  std::string host;
  std::uint16_t port = 6379;
  unsigned database = 0;

  friend bool operator==(const RedisEndpoint&, const RedisEndpoint&) = default;
};

// Nothing for any text that is not redis://HOST:PORT[/DB] with a port from 1
// to 65535.
std::optional<RedisEndpoint> parse_redis_url(std::string_view url);
std::string to_string(const RedisEndpoint& endpoint);  // HOST:PORT

}  // namespace quillow::service
