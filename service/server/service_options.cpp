/*
 * Turns the command line into a ServiceOptions and holds the usage text. parse_service_options
 * walks the arguments once: flags are handled first, then an option is split into name and value,
 * and the value goes through a parser and a range check before it is stored. The first bad
 * argument ends the walk with a message in `error`, and what earlier arguments set stays in
 * `options`. The number of encoder threads is worked out last, because --threads may come anywhere
 * on the line.
 */
#include "service/server/service_options.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>

#include "service/server/decimal.h"

namespace quillow::service {
namespace {

constexpr std::uint64_t kMaxThreads = 1024;
constexpr std::uint64_t kMaxTimeToLiveSeconds = 7ull * 24 * 3600;
constexpr std::uint64_t kMinStoreBytes = 64 * 1024;
constexpr std::uint64_t kMaxStoreBytes = std::uint64_t{1} << 50;

// A byte count, optionally with a binary suffix: 256M, 1G, 65536.
std::optional<std::uint64_t> parse_bytes(std::string_view text) {
  std::uint64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k':
        unit = std::uint64_t{1} << 10;
        break;
      case 'M':
      case 'm':
        unit = std::uint64_t{1} << 20;
        break;
      case 'G':
      case 'g':
        unit = std::uint64_t{1} << 30;
        break;
      default:
        break;
    }
  }
  if (unit != 1) text.remove_suffix(1);
  // The cap is divided by the unit before parsing, so that the product below stays within
  // kMaxStoreBytes and cannot overflow. For "256M" the unit is 1048576, the largest count allowed
  // is 1073741824, and the result is 268435456.
  std::optional<std::uint64_t> count = parse_decimal(text, kMaxStoreBytes / unit);
  if (!count) return std::nullopt;
  return *count * unit;
}

bool parse_listen(std::string_view text, ServerOptions& server) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::optional<std::uint64_t> port = parse_decimal(text.substr(colon + 1), 65535);
  if (!port) return false;
  server.address = std::string(text.substr(0, colon));
  server.port = static_cast<std::uint16_t>(*port);
  return true;
}

// Both ends are inclusive, and an empty value is out of range. A true result therefore also tells
// the caller that the optional may be dereferenced.
bool in_range(std::optional<std::uint64_t> value, std::uint64_t low, std::uint64_t high) {
  return value && *value >= low && *value <= high;
}

}  // namespace

bool parse_service_options(int argc, const char* const* argv, ServiceOptions& options,
                           std::string& error) {
  unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency() may return 0 when the count is unknown. Set before the loop, so that
  // --threads overrides it.
  options.server.threads = cores == 0 ? 1 : cores;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      // Parsing goes on after --help, so a bad argument later on the line still makes the call
      // fail.
      options.show_help = true;
      continue;
    }
    if (argument == "--version") {
      options.show_version = true;
      continue;
    }
    if (argument == "--quiet") {
      options.server.quiet = true;
      continue;
    }
    // Options with a value: "--name value" or "--name=value".
    std::string_view name = argument;
    std::optional<std::string_view> value;
    // Splits at the first '='. "--job-ttl=" yields an empty value rather than none, so the next
    // argument is not consumed. A flag written as "--quiet=1" matches no flag above and is
    // reported as unknown.
    if (std::size_t equals = argument.find('=');
        argument.starts_with("--") && equals != std::string_view::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    bool takes_value =
        name == "--listen" || name == "--threads" || name == "--job-ttl" || name == "--store-bytes";
    if (!takes_value) {
      error = "unknown option: " + std::string(argument);
      return false;
    }
    if (!value) {
      if (i + 1 >= argc) {
        error = std::string(name) + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like: in "--listen --quiet" the value is
      // "--quiet", which then fails for want of a colon. Advancing `i` keeps the loop from reading
      // the value as an option.
      value = argv[++i];
    }
    bool valid = true;
    if (name == "--listen") {
      valid = parse_listen(*value, options.server);
    } else if (name == "--threads") {
      std::optional<std::uint64_t> threads = parse_decimal(*value);
      valid = in_range(threads, 1, kMaxThreads);
      // Written only when valid, so a refused value leaves the default or an earlier setting
      // alone. When an option is repeated, the last one wins.
      if (valid) options.server.threads = static_cast<unsigned>(*threads);
    } else if (name == "--job-ttl") {
      std::optional<std::uint64_t> seconds = parse_decimal(*value);
      valid = in_range(seconds, 1, kMaxTimeToLiveSeconds);
      if (valid) options.store.time_to_live = std::chrono::seconds(*seconds);
    } else {
      std::optional<std::uint64_t> bytes = parse_bytes(*value);
      valid = in_range(bytes, kMinStoreBytes, kMaxStoreBytes);
      if (valid) options.store.capacity_bytes = static_cast<std::int64_t>(*bytes);
    }
    if (!valid) {
      error = "bad value for " + std::string(name) + ": " + std::string(*value);
      return false;
    }
  }
  // A few encoders beside the HTTP threads: enough to stay ahead of the
  // downloads, which also encode for themselves when they get there first.
  options.encoder_threads = options.server.threads > 1 ? (options.server.threads + 1) / 2 : 1;
  return true;
}

std::string service_usage() {
  // The defaults and suffixes named here are plain text, not derived from the constants or
  // structs, so a change to those has to be repeated here.
  return "Usage: quillow-service [options]\n"
         "Converts Windows icons (.ico, .cur) to PNG over HTTP for the quillow client.\n"
         "\n"
         "  --listen ADDR:PORT   IPv4 address and port to listen on (default 127.0.0.1:80;\n"
         "                       port 0 picks a free one)\n"
         "  --threads N          HTTP worker threads (default: one per core)\n"
         "  --job-ttl SECONDS    how long a job's images can be fetched (default 600)\n"
         "  --store-bytes BYTES  cap on the bytes all jobs hold, oldest evicted first;\n"
         "                       K, M, G suffixes allowed (default 256M)\n"
         "  --quiet              no log line per request\n"
         "  --help               this text\n"
         "  --version            the version\n"
         "\n"
         "Routes: POST /cgi-bin/upload.pl (multipart/form-data, field files[]),\n"
         "GET /png.php?i=INDEX&j=JOBID, GET /healthz.\n";
}

}  // namespace quillow::service
