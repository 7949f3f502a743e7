// The options of quillow-service: one table row per option says its name,
// value, default and help, and how it sets ServiceOptions. Each option comes
// from the command line or from its environment variable (QUILLOW_ and the
// name in capitals, dashes as underscores); a flag wins over the variable.
// The help text, the manual page and the packaged defaults file are written
// from the same table, so a new row needs nothing else.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "service/conversion/converter.h"
#include "service/conversion/job_store.h"
#include "service/http/http_server.h"
#include "service/store/redis_endpoint.h"
#include "service/web/web_routes.h"

namespace quillow::service {

struct ListenAddress {
  std::string address;  // IPv4, dotted decimal
  std::uint16_t port = 0;

  friend bool operator==(const ListenAddress&, const ListenAddress&) = default;
};

struct ServiceOptions {
  ServerOptions server;  // address, port, threads, quiet, log format
  JobStoreLimits store;
  std::optional<RedisLocation> redis;  // nothing: the in-memory store
  // With Redis: begins this instance's job ids, for a balancer that routes
  // a job's downloads to the instance that took it.
  std::string job_id_prefix;
  // A listener of its own for /metrics; without it the main one serves it.
  std::optional<ListenAddress> metrics_listen;
  unsigned encoder_threads = 1;
  ConverterLimits conversion;  // the decode memory budget
  // How long requests in flight may take to finish after SIGTERM.
  std::chrono::seconds drain_time{10};
  web::WebOptions web;  // the public URL and the Windows client the page hands out
  bool show_help = false;
  bool show_version = false;

  // Tests compare what two sources of the same settings produce.
  friend bool operator==(const ServiceOptions&, const ServiceOptions&) = default;
};

struct ServiceOption {
  std::string_view name;        // without the dashes: "job-ttl"
  std::string_view value_name;  // "SECONDS"; empty for a switch
  // The default as the option would spell it; empty when it is computed at
  // start (then `help` says what it is).
  std::string_view default_value;
  std::string_view help;
  // Sets the option from its text (a switch gets "" when on); false when the
  // text is not a valid value.
  bool (*apply)(std::string_view value, ServiceOptions& options);
};

// Every option, in the order --help lists them.
std::span<const ServiceOption> service_option_table();

// "job-ttl" -> "QUILLOW_JOB_TTL".
std::string environment_variable(std::string_view option_name);

// Reads an environment variable: null when it is unset.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// The environment first, then the command line. Defaults: the client's own
// 127.0.0.1:80, one thread per core, jobs for 600 s, 256 MiB of images. An
// empty variable counts as unset. False with a one-line `error` on a bad
// value or an unknown flag.
[[nodiscard]] bool parse_service_options(int argc, const char* const* argv, ServiceOptions& options,
                                         std::string& error);
[[nodiscard]] bool parse_service_options(int argc, const char* const* argv,
                                         const EnvironmentLookup& environment,
                                         ServiceOptions& options, std::string& error);

std::string service_usage();

}  // namespace quillow::service
