/*
 * Turns environment variables and command-line arguments into ServiceOptions, driven by one table
 * that also yields the usage text. Each row of kOptions names an option and the function that
 * checks and stores its value. The environment is applied first and the command line second, so
 * that the later write wins. Thread counts are settled last, because their defaults depend on the
 * chosen store. A refused value makes its function return false, and the calling loop words the
 * error and stops.
 */
#include "service/app/service_options.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "service/codec/decode_limits.h"
#include "service/codec/png_encoder.h"
#include "service/conversion/job_id.h"
#include "service/log/service_log.h"
#include "service/util/decimal.h"
#include "service/util/usable_cpus.h"
#include "service/web/public_url.h"

namespace quillow::service {
namespace {

constexpr std::uint64_t kMaxThreads = 1024;
// HTTP threads per CPU by default with a Redis store (measured across hosts:
// with one per CPU, three instances gave 1.17x one; with four, 2.2x).
constexpr unsigned kThreadsPerCoreOnRedis = 4;
// Seven days, 604800 seconds; it bounds min-residency as well as job-ttl.
constexpr std::uint64_t kMaxTimeToLiveSeconds = 7ull * 24 * 3600;
constexpr std::uint64_t kMinStoreBytes = 64 * 1024;
// Besides capping store-bytes, this bounds decode-memory and upload-buffer, and parse_bytes relies
// on it to keep its multiplication from overflowing.
constexpr std::uint64_t kMaxStoreBytes = std::uint64_t{1} << 50;
// Offsets inside an upload are 32-bit; far below that, a program this large
// is no icon library.
constexpr std::uint64_t kMaxProgramBytes = std::uint64_t{512} << 20;
constexpr std::uint64_t kMaxDrainSeconds = 3600;
constexpr std::uint64_t kMaxHeaderTimeoutSeconds = 3600;
constexpr std::uint64_t kMaxConnectionsPerAddress = 65535;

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
  // A unit of 1 means no suffix was recognised, so the last character stays for parse_decimal to
  // judge.
  if (unit != 1) text.remove_suffix(1);
  // Dividing the cap by the unit bounds the count before it is multiplied. For "256M" the unit is
  // 2^20, so counts up to 2^30 pass, and 256 becomes 268435456 bytes.
  std::optional<std::uint64_t> count = parse_decimal(text, kMaxStoreBytes / unit);
  if (!count) return std::nullopt;
  return *count * unit;
}

// Splits at the last colon so that the colons of an IPv6 address stay in the host: "[::1]:80"
// gives host "[::1]", brackets kept, and port 80. An empty host, as in ":80", is refused. The port
// is capped at 65535, so the cast to 16 bits loses nothing.
std::optional<ListenAddress> parse_listen(std::string_view text) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::optional<std::uint64_t> port = parse_decimal(text.substr(colon + 1), 65535);
  if (!port) return std::nullopt;
  return ListenAddress{std::string(text.substr(0, colon)), static_cast<std::uint16_t>(*port)};
}

// `value` stored in `field`, as the field's type (a count, or seconds), when it
// lies within [low, high]; the field keeps what it had otherwise.
template <typename Field>
bool assign_in_range(std::optional<std::uint64_t> value, std::uint64_t low, std::uint64_t high,
                     Field& field) {
  // An absent value, meaning the text did not parse, is refused just like one out of range, so
  // callers can pass a parser's result straight in. The cast is unchecked: `high` must fit the
  // field's type.
  if (!value || *value < low || *value > high) return false;
  field = static_cast<Field>(*value);
  return true;
}

// A switch's variable: yes or no in the usual spellings.
std::optional<bool> parse_switch(std::string_view text) {
  // The match is exact and case-sensitive, so "YES" is refused. Returning nothing, rather than
  // false, lets the caller report a misspelling instead of taking it as off.
  for (std::string_view on : {"1", "yes", "true", "on"})
    if (text == on) return true;
  for (std::string_view off : {"0", "no", "false", "off"})
    if (text == off) return false;
  return std::nullopt;
}

bool apply_listen(std::string_view value, ServiceOptions& options) {
  std::optional<ListenAddress> listen = parse_listen(value);
  if (!listen) return false;
  options.server.address = listen->address;
  options.server.port = listen->port;
  return true;
}

// Unlike apply_listen, this overwrites the field even when parsing fails. That is of no
// consequence as long as callers give up on false, which both loops below do.
bool apply_metrics_listen(std::string_view value, ServiceOptions& options) {
  options.metrics_listen = parse_listen(value);
  return options.metrics_listen.has_value();
}

bool apply_log_format(std::string_view value, ServiceOptions& options) {
  std::optional<LogFormat> format = parse_log_format(value);
  if (!format) return false;
  options.server.log_format = *format;
  return true;
}

bool apply_threads(std::string_view value, ServiceOptions& options) {
  return assign_in_range(parse_decimal(value), 1, kMaxThreads, options.server.threads);
}

// Zero is refused here, while min-residency accepts it.
bool apply_job_ttl(std::string_view value, ServiceOptions& options) {
  return assign_in_range(parse_decimal(value), 1, kMaxTimeToLiveSeconds,
                         options.store.time_to_live);
}

bool apply_store_bytes(std::string_view value, ServiceOptions& options) {
  return assign_in_range(parse_bytes(value), kMinStoreBytes, kMaxStoreBytes,
                         options.store.capacity_bytes);
}

// An empty parse result is accepted only for the word "memory". Because the result is stored in
// either case, --store memory also clears a Redis location that QUILLOW_STORE had set.
bool apply_store(std::string_view value, ServiceOptions& options) {
  options.redis = parse_store_url(value);
  return value == "memory" || options.redis.has_value();
}

// Whether Redis is in use is not checked, since the store option may still follow. Without Redis,
// open_job_store does not read the prefix.
bool apply_job_id_prefix(std::string_view value, ServiceOptions& options) {
  options.job_id_prefix = std::string(value);
  return is_job_id_prefix(value);
}

bool apply_min_residency(std::string_view value, ServiceOptions& options) {
  return assign_in_range(parse_decimal(value), 0, kMaxTimeToLiveSeconds,
                         options.store.min_residency);
}

// The least value is computed from the image side limit, whereas the "86M" in this option's help
// is plain text. A change to kMaxImageSide or to the encoder's needs has to be carried over there,
// and the default must stay at or above it.
bool apply_decode_memory(std::string_view value, ServiceOptions& options) {
  // Less could never encode the largest image an upload may hold.
  const std::uint64_t least = encode_working_bytes(kMaxImageSide, kMaxImageSide);
  return assign_in_range(parse_bytes(value), least, kMaxStoreBytes,
                         options.conversion.memory_budget_bytes);
}

// The lower bound is read from the options at the time of the call. No option in the table changes
// max_request_bytes, so the order in which options are given does not affect the check.
bool apply_upload_buffer(std::string_view value, ServiceOptions& options) {
  // Less could not hold even one upload of the largest allowed size.
  return assign_in_range(parse_bytes(value), options.server.max_request_bytes, kMaxStoreBytes,
                         options.server.max_buffered_upload_bytes);
}

bool apply_max_program_bytes(std::string_view value, ServiceOptions& options) {
  // Less than an icon's cap would make programs the smaller uploads.
  return assign_in_range(parse_bytes(value), options.server.max_request_bytes, kMaxProgramBytes,
                         options.server.max_program_bytes);
}

// Zero is a valid drain time, while the header timeout below must be at least one second.
bool apply_drain_seconds(std::string_view value, ServiceOptions& options) {
  return assign_in_range(parse_decimal(value), 0, kMaxDrainSeconds, options.drain_time);
}

bool apply_header_timeout(std::string_view value, ServiceOptions& options) {
  return assign_in_range(parse_decimal(value), 1, kMaxHeaderTimeoutSeconds,
                         options.server.header_timeout);
}

bool apply_max_connections_per_address(std::string_view value, ServiceOptions& options) {
  return assign_in_range(parse_decimal(value), 0, kMaxConnectionsPerAddress,
                         options.server.max_connections_per_address);
}

bool apply_public_url(std::string_view value, ServiceOptions& options) {
  options.web.public_url = web::parse_public_url(value);
  return options.web.public_url.has_value();
}

// Only an empty path is refused; whether the file exists is not checked here. Empty variables are
// skipped before this is called, so the refusal concerns an empty value on the command line.
bool apply_windows_client(std::string_view value, ServiceOptions& options) {
  options.web.windows_client = std::string(value);
  return !value.empty();
}

// Called only to turn the switch on, hence the ignored value. Nothing on the command line can undo
// a QUILLOW_QUIET=yes, because --quiet=no is refused.
bool apply_quiet(std::string_view, ServiceOptions& options) {
  options.server.quiet = true;
  return true;
}

// Columns: name, value name, default, help, function. An empty value name marks a switch. The
// default column is text for the usage and the operator's documents and is never applied: the
// effective defaults are those ServiceOptions starts with, or computed ones, so both must be
// changed together. A new row gets its environment variable, usage entry and documentation without
// further code. Ranges quoted in the help text repeat the constants and checks above.
const ServiceOption kOptions[] = {
    {"listen", "HOST:PORT", "127.0.0.1:80",
     "address (IPv4, [IPv6] or a host name: all its addresses) and port to listen on, unless "
     "systemd passes the listening sockets; port 0 picks a free one",
     &apply_listen},
    {"threads", "N", "",
     "HTTP worker threads (default: one per CPU the service may use, four per CPU with Redis, "
     "whose calls wait on the network)",
     &apply_threads},
    {"job-ttl", "SECONDS", "600", "how long a job's images can be fetched", &apply_job_ttl},
    {"store", "memory|redis://HOST:PORT[/DB]|redis-sentinel://HOST:PORT[,HOST:PORT...]/NAME[/DB]",
     "memory",
     "where jobs live: this process's memory, or a Redis that several instances share, "
     "one server or the primary that Sentinels name",
     &apply_store},
    {"job-id-prefix", "HEX", "",
     "with Redis: begin every job id with these 1 to 8 lower-case hex digits, one prefix per "
     "instance, all of one length, so that nginx sends a job's downloads to the instance that "
     "took its upload, which serves them from memory (deploy/nginx/quillow-instances.conf)",
     &apply_job_id_prefix},
    {"store-bytes", "BYTES", "256M",
     "cap on the bytes all jobs hold, oldest evicted first; with Redis, on the jobs this "
     "instance took and still holds, until they are encoded and each image fetched once (Redis "
     "caps itself with maxmemory); K, M, G suffixes allowed",
     &apply_store_bytes},
    {"min-residency", "SECONDS", "10",
     "a job is not evicted for a new one before it is this old: a full store of younger jobs "
     "answers new uploads with 503; with Redis, for the jobs held here (a job not kept here is "
     "served and encoded from Redis)",
     &apply_min_residency},
    {"decode-memory", "BYTES", "88M",
     "cap on what decoding and encoding hold at once beyond the store; an upload that does not "
     "fit within 2 s gets 503; at least 86M, what the largest image needs",
     &apply_decode_memory},
    {"upload-buffer", "BYTES", "24M",
     "cap on the request bodies all connections hold while they arrive; an upload that would "
     "go over it gets 503; at least 2M, one upload of the largest size",
     &apply_upload_buffer},
    {"max-program-bytes", "BYTES", "32M",
     "largest upload of a Windows program or library (.exe, .dll, ...; the icon cap stays 2M); "
     "what such uploads hold past 2M is charged to a budget of this size of their own, so "
     "one program of the largest size arrives at a time",
     &apply_max_program_bytes},
    {"drain-seconds", "SECONDS", "10",
     "on SIGTERM, how long requests in flight may take to finish; 0 stops at once",
     &apply_drain_seconds},
    {"header-timeout", "SECONDS", "10",
     "a request's header block must be complete this long after its first byte",
     &apply_header_timeout},
    {"max-connections-per-address", "N", "256",
     "connections one client address may hold; it may also hold a quarter of the upload buffer "
     "budget; 0 lifts both, for a proxy in front that limits per client",
     &apply_max_connections_per_address},
    {"metrics-listen", "ADDR:PORT", "",
     "serve /metrics on a listener of its own (default: on the main one)", &apply_metrics_listen},
    {"public-url", "URL", "",
     "the address by which clients reach this service, http://HOST[:PORT]/ (e.g. "
     "http://icons.team.example/): with it the page hands out the Windows client pointed at it, "
     "and shows how to point a Linux client here; it is never taken from a request",
     &apply_public_url},
    {"windows-client", "PATH", web::kDefaultWindowsClient,
     "the Windows client the page hands out with --public-url (the quillow-windows package's)",
     &apply_windows_client},
    {"log-format", "FORMAT", "text", "text, or json: one JSON object per line", &apply_log_format},
    {"quiet", "", "no",
     "no log line per served request; refusals, start-up and shutdown are still logged",
     &apply_quiet},
};

// Names must match in full; abbreviations are not accepted. The pointer refers into the static
// table and stays valid.
const ServiceOption* find_option(std::string_view name) {
  for (const ServiceOption& option : kOptions)
    if (option.name == name) return &option;
  return nullptr;
}

bool apply_environment(const EnvironmentLookup& environment, ServiceOptions& options,
                       std::string& error) {
  for (const ServiceOption& option : kOptions) {
    const std::string variable = environment_variable(option.name);
    const char* text = environment(variable.c_str());
    // An empty variable counts as unset, so a line such as QUILLOW_THREADS= leaves the default
    // alone instead of failing.
    if (text == nullptr || *text == '\0') continue;
    std::string_view value = text;
    bool valid = true;
    if (option.value_name.empty()) {
      std::optional<bool> on = parse_switch(value);
      valid = on.has_value();
      // A switch set to no is valid but does nothing, which is enough because the environment is
      // read before anything else could have turned it on.
      if (valid && *on) option.apply("", options);
    } else {
      valid = option.apply(value, options);
    }
    if (!valid) {
      error = "bad value for " + variable + ": " + std::string(value);
      return false;
    }
  }
  return true;
}

// Reads the arguments from left to right, skipping the program name. A repeated option is applied
// each time, so the last one wins. On an error, the options applied before it stay changed.
bool apply_command_line(int argc, const char* const* argv, ServiceOptions& options,
                        std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    // Only sets a flag and reads on, so a bad option after --help is still reported as an error.
    if (argument == "--help" || argument == "-h") {
      options.show_help = true;
      continue;
    }
    if (argument == "--version") {
      options.show_version = true;
      continue;
    }
    // "--name value" or "--name=value".
    std::string_view name = argument;
    std::optional<std::string_view> value;
    // The first equals sign divides name from value, so later ones stay in the value: "--name=a=b"
    // gives "a=b".
    if (std::size_t equals = argument.find('=');
        argument.starts_with("--") && equals != std::string_view::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    // An argument without leading dashes never reaches the table; it is reported as an unknown
    // option, as there are no positional arguments.
    const ServiceOption* option = name.starts_with("--") ? find_option(name.substr(2)) : nullptr;
    // A switch takes no value on the command line, so "--quiet=yes" is refused even though
    // QUILLOW_QUIET=yes is accepted.
    if (option == nullptr || (option->value_name.empty() && value)) {
      error = "unknown option: " + std::string(argument);
      return false;
    }
    if (option->value_name.empty()) {
      option->apply("", options);
      continue;
    }
    if (!value) {
      if (i + 1 >= argc) {
        error = std::string(name) + " needs a value";
        return false;
      }
      // The next argument is consumed whatever it looks like: in "--listen --quiet" the address is
      // "--quiet", which parse_listen then refuses for want of a colon.
      value = argv[++i];
    }
    if (!option->apply(*value, options)) {
      error = "bad value for " + std::string(name) + ": " + std::string(*value);
      return false;
    }
  }
  return true;
}

// `text` broken into lines of at most `width` columns, each after `indent`
// spaces except the first, which continues a line already started.
std::string wrapped(std::string_view text, std::size_t indent, std::size_t width) {
  std::string out;
  std::size_t column = indent;
  while (!text.empty()) {
    std::size_t end = text.find(' ');
    std::string_view word = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // A column equal to the indent means the line is still empty, so neither a break nor a space
    // is due. The added 1 is the space before the word. A word wider than the line is left whole
    // and overruns it.
    if (column > indent && column + 1 + word.size() > width) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (column > indent) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
  }
  return out;
}

}  // namespace

std::span<const ServiceOption> service_option_table() { return kOptions; }

// For example, "job-ttl" becomes QUILLOW_JOB_TTL. The cast to unsigned char is needed because
// std::toupper is undefined for negative values other than EOF.
std::string environment_variable(std::string_view option_name) {
  std::string variable = "QUILLOW_";
  for (char c : option_name)
    variable.push_back(c == '-' ? '_'
                                : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return variable;
}

// Supplies the process environment to the overload below, which takes the lookup as a parameter so
// that a caller can provide other variables.
bool parse_service_options(int argc, const char* const* argv, ServiceOptions& options,
                           std::string& error) {
  return parse_service_options(
      argc, argv, [](const char* name) { return std::getenv(name); }, options, error);
}

bool parse_service_options(int argc, const char* const* argv, const EnvironmentLookup& environment,
                           ServiceOptions& options, std::string& error) {
  options.server.threads = 0;  // none given: decided once the store is known
  if (!apply_environment(environment, options, error)) return false;
  if (!apply_command_line(argc, argv, options, error)) return false;
  // At least one, so that an empty CPU list cannot lead to zero threads.
  const unsigned cores = std::max(1u, static_cast<unsigned>(usable_cpus().size()));
  // On Redis an HTTP thread spends most of a request waiting: on round
  // trips to Redis and for the PNG another instance is encoding. With one
  // thread per CPU the CPUs would idle meanwhile.
  if (options.server.threads == 0)
    options.server.threads = options.redis ? kThreadsPerCoreOnRedis * cores : cores;
  // A few encoders beside the HTTP threads: enough to stay ahead of the
  // downloads, which also encode for themselves when they get there first.
  // They keep CPUs busy, so more of them than CPUs would only queue.
  const unsigned busy_threads = std::min(options.server.threads, cores);
  // Half the busy threads, rounded up. On 8 CPUs a memory store gets 8 HTTP threads and Redis gets
  // 32, but both are cut to 8 busy ones and so get 4 encoders; --threads 3 gives 2 encoders, and
  // --threads 1 gives 1.
  options.encoder_threads = busy_threads > 1 ? (busy_threads + 1) / 2 : 1;
  return true;
}

std::string service_usage() {
  constexpr std::size_t kHelpColumn = 28;
  constexpr std::size_t kWidth = 79;
  std::string usage =
      "Usage: quillow-service [options]\n"
      "Converts Windows icons (.ico, .cur) to PNG over HTTP for the quillow client.\n"
      "Each option can also be set by the environment variable in brackets; the\n"
      "command line wins. A switch's variable takes yes or no.\n"
      "\n";
  for (const ServiceOption& option : kOptions) {
    // Appended piece by piece: "literal" + std::string makes GCC 12 at -O3
    // warn falsely (-Wrestrict).
    std::string flag = std::string("  --").append(option.name);
    if (!option.value_name.empty()) flag.append(" ").append(option.value_name);
    std::string help = std::string(option.help);
    // A switch's default is left out. Options with an empty default column explain in their help
    // text what happens without them.
    if (!option.default_value.empty() && !option.value_name.empty())
      help.append(" (default ").append(option.default_value).append(")");
    help.append(" [").append(environment_variable(option.name)).append("]");
    // A flag of up to 26 characters shares its line with the help and keeps at least two spaces
    // before it. "  --listen HOST:PORT" has 20 and gets 8 spaces, while "
    // --max-connections-per-address N" has 33, so its help starts on the next line.
    if (flag.size() + 1 >= kHelpColumn) {
      usage += flag + "\n" + std::string(kHelpColumn, ' ');
    } else {
      usage += flag + std::string(kHelpColumn - flag.size(), ' ');
    }
    usage += wrapped(help, kHelpColumn, kWidth) + "\n";
  }
  // --help and --version are handled by apply_command_line rather than the table, so they have no
  // environment variable and are listed by hand. The routes are fixed text too and must be updated
  // when a route changes.
  usage +=
      "  --help                    this text\n"
      "  --version                 the version\n"
      "\n"
      "Routes: POST /cgi-bin/upload.pl (multipart/form-data, field files[]),\n"
      "GET /png.php?i=INDEX&j=JOBID, GET /healthz, GET /readyz, GET /metrics,\n"
      "GET /openapi.json (the API description).\n"
      "The converter web page: GET / (a browser without script posts its form to\n"
      "/convert); GET /zip?j=JOBID&name=FILE answers a ZIP of one job's PNGs.\n";
  return usage;
}

}  // namespace quillow::service
