#include "service/store/redis_endpoint.h"

#include "service/util/decimal.h"

namespace quillow::service {

std::optional<RedisEndpoint> parse_redis_url(std::string_view url) {
  constexpr std::string_view kScheme = "redis://";
  constexpr std::uint64_t kMaxDatabase = 1u << 20;
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  RedisEndpoint endpoint;
  if (std::size_t slash = url.find('/'); slash != std::string_view::npos) {
    std::optional<std::uint64_t> database = parse_decimal(url.substr(slash + 1), kMaxDatabase);
    if (!database) return std::nullopt;
    endpoint.database = static_cast<unsigned>(*database);
    url = url.substr(0, slash);
  }
  std::size_t colon = url.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::optional<std::uint64_t> port = parse_decimal(url.substr(colon + 1), 65535);
  if (!port || *port == 0) return std::nullopt;
  endpoint.host = std::string(url.substr(0, colon));
  endpoint.port = static_cast<std::uint16_t>(*port);
  return endpoint;
}

std::string to_string(const RedisEndpoint& endpoint) {
  return endpoint.host + ":" + std::to_string(endpoint.port);
}

}  // namespace quillow::service
