/*
 * Finds the Redis server to use: the configured one as it stands, or the primary that a Sentinel
 * names. locate goes round the Sentinels until one gives a usable address, and ask questions a
 * single one over a connection opened for that call alone. What carries over between calls is the
 * index of the Sentinel that answered last.
 */
#include "service/store/redis_primary.h"

#include <hiredis/hiredis.h>

#include <utility>

#include "service/util/decimal.h"

namespace quillow::service {

RedisPrimaryLocator::RedisPrimaryLocator(RedisLocation location, RedisTimeouts limits)
    : where(std::move(location)), timeouts(limits) {}

std::optional<RedisEndpoint> RedisPrimaryLocator::locate(std::string& error) {
  if (!where.uses_sentinel()) return where.server;
  const std::size_t count = where.sentinels.size();
  const std::size_t first = last_answered.load();
  std::string reasons;
  for (std::size_t step = 0; step < count; ++step) {
    // With three Sentinels and first = 2 the order is 2, 0, 1: each gets one try at most.
    const std::size_t which = (first + step) % count;
    std::string why;
    if (std::optional<RedisEndpoint> primary = ask(where.sentinels[which], why)) {
      last_answered.store(which);
      return primary;
    }
    reasons += (reasons.empty() ? "" : "; ") + to_string(where.sentinels[which]) + ": " + why;
  }
  error = "no Sentinel names a primary for " + where.master_name + " (" + reasons + ")";
  return std::nullopt;
}

std::optional<RedisEndpoint> RedisPrimaryLocator::ask(const RedisEndpoint& sentinel,
                                                      std::string& error) const {
  RedisConnection connection = RedisConnection::open(sentinel, timeouts, error);
  if (!connection.is_open()) return std::nullopt;
  RedisReply reply = connection.command({"SENTINEL", "get-master-addr-by-name", where.master_name});
  if (!reply) {
    error = connection.failure();
    return std::nullopt;
  }
  // An array of the host and the port, or nil for a name it does not watch.
  if (reply->type != REDIS_REPLY_ARRAY || reply->elements != 2) {
    // A nil reply carries no error text, hence the fixed words.
    error = is_error(*reply) ? std::string(reply->str, reply->len) : "knows no such primary";
    return std::nullopt;
  }
  const std::string_view host = reply_text(*reply->element[0]);
  // The limit of 65535 lets the port fit the 16-bit cast below; zero is refused separately.
  const std::optional<std::uint64_t> port = parse_decimal(reply_text(*reply->element[1]), 65535);
  if (host.empty() || !port || *port == 0) {
    error = "named no usable address";
    return std::nullopt;
  }
  // Sentinel gives only host and port, so the database number comes from the configured location.
  return RedisEndpoint{std::string(host), static_cast<std::uint16_t>(*port), where.server.database};
}

}  // namespace quillow::service
