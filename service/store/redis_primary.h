// Which Redis server the store talks to: the one a redis:// URL names, or
// the primary that the Sentinels of a redis-sentinel:// URL name now. Asking
// costs at most the connect and command time-outs of each Sentinel tried;
// the one that answered last is asked first next time.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

#include "service/store/redis_connection.h"
#include "service/store/redis_endpoint.h"

namespace quillow::service {

class RedisPrimaryLocator {
 public:
  RedisPrimaryLocator(RedisLocation location, RedisTimeouts timeouts);

  // The server to use now, with the URL's database; nothing, with the
  // reason in `error`, when no Sentinel could be asked or none knows the
  // set's name.
  std::optional<RedisEndpoint> locate(std::string& error);
  const RedisLocation& location() const { return where; }

 private:
  std::optional<RedisEndpoint> ask(const RedisEndpoint& sentinel, std::string& error) const;

  const RedisLocation where;
  const RedisTimeouts timeouts;
  std::atomic<std::size_t> last_answered{0};
};

}  // namespace quillow::service
