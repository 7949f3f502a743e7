/*
 * Parses the two URL forms of the store's location and writes locations back as text.
 * parse_store_url picks the form by its scheme; both forms cut off an optional database with
 * take_database and read each address with parse_host_port. A part that does not parse makes the
 * whole result empty, so callers never see a half-filled location.
 */
#include "service/store/redis_endpoint.h"

#include "service/util/decimal.h"

namespace quillow::service {
namespace {

constexpr std::uint64_t kMaxDatabase = 1u << 20;

// HOST:PORT with a port from 1 to 65535.
std::optional<RedisEndpoint> parse_host_port(std::string_view text) {
  // The last colon separates the port, and a colon in first place means an empty host, which is
  // refused.
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::optional<std::uint64_t> port = parse_decimal(text.substr(colon + 1), 65535);
  if (!port || *port == 0) return std::nullopt;
  return RedisEndpoint{std::string(text.substr(0, colon)), static_cast<std::uint16_t>(*port), 0};
}

// Takes "/DB" off the end of `text` into `database`; false when what follows
// the slash is no database number.
bool take_database(std::string_view& text, std::size_t slash, unsigned& database) {
  // No slash means no database was given: the text and the caller's default stay as they are. For
  // "h:6379/2" the slash is at 6, `database` becomes 2 and `text` shrinks to "h:6379".
  if (slash == std::string_view::npos) return true;
  std::optional<std::uint64_t> number = parse_decimal(text.substr(slash + 1), kMaxDatabase);
  if (!number) return false;
  database = static_cast<unsigned>(*number);
  text = text.substr(0, slash);
  return true;
}

// `rest` is what follows the scheme. "a:1,b:2/main/3" splits at the first slash into the hosts
// "a:1,b:2" and "main/3", from which database 3 is taken, leaving the name "main".
std::optional<RedisLocation> parse_sentinel_url(std::string_view rest) {
  RedisLocation location;
  const std::size_t name_slash = rest.find('/');
  if (name_slash == std::string_view::npos) return std::nullopt;
  std::string_view name = rest.substr(name_slash + 1);
  if (!take_database(name, name.find('/'), location.server.database)) return std::nullopt;
  // Checked after the database is cut off, so that "a:1//3" is caught as well.
  if (name.empty()) return std::nullopt;
  location.master_name = std::string(name);
  for (std::string_view hosts = rest.substr(0, name_slash);;) {
    const std::size_t comma = hosts.find(',');
    // Without a comma, substr(0, npos) takes all that is left. A trailing comma leaves an empty
    // last host, which is refused. The loop parses at least one host, so a successful result has a
    // Sentinel and uses_sentinel() holds.
    std::optional<RedisEndpoint> sentinel = parse_host_port(hosts.substr(0, comma));
    if (!sentinel) return std::nullopt;
    location.sentinels.push_back(std::move(*sentinel));
    if (comma == std::string_view::npos) break;
    hosts.remove_prefix(comma + 1);
  }
  return location;
}

}  // namespace

std::optional<RedisEndpoint> parse_redis_url(std::string_view url) {
  constexpr std::string_view kScheme = "redis://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  unsigned database = 0;
  if (!take_database(url, url.find('/'), database)) return std::nullopt;
  std::optional<RedisEndpoint> endpoint = parse_host_port(url);
  // parse_host_port always sets database 0, so the number cut off earlier is put in here.
  if (endpoint) endpoint->database = database;
  return endpoint;
}

std::optional<RedisLocation> parse_store_url(std::string_view url) {
  constexpr std::string_view kSentinelScheme = "redis-sentinel://";
  if (url.starts_with(kSentinelScheme))
    return parse_sentinel_url(url.substr(kSentinelScheme.size()));
  std::optional<RedisEndpoint> server = parse_redis_url(url);
  if (!server) return std::nullopt;
  return RedisLocation{std::move(*server), {}, {}};
}

// The database is left out, so two endpoints that differ only in it give the same text.
std::string to_string(const RedisEndpoint& endpoint) {
  return endpoint.host + ":" + std::to_string(endpoint.port);
}

std::string to_string(const RedisLocation& location) {
  if (!location.uses_sentinel()) return to_string(location.server);
  std::string text;
  for (const RedisEndpoint& sentinel : location.sentinels) {
    if (!text.empty()) text += ',';
    text += to_string(sentinel);
  }
  return text + "/" + location.master_name;
}

}  // namespace quillow::service
