// The command line of quillow-service: where to listen, how many threads,
// how long jobs live and how many bytes they may hold.
#pragma once

#include <string>

#include "service/server/http_server.h"
#include "service/store/job_store.h"

namespace quillow::service {

struct ServiceOptions {
  ServerOptions server;  // address, port, threads, quiet
  JobStoreLimits store;
  unsigned encoder_threads = 1;
  bool show_help = false;
  bool show_version = false;
};

// Defaults: the client's own 127.0.0.1:80, one thread per core, jobs for
// 600 s, 256 MiB of images. False with a one-line `error` on a bad command line.
[[nodiscard]] bool parse_service_options(int argc, const char* const* argv, ServiceOptions& options,
                                         std::string& error);

std::string service_usage();

}  // namespace quillow::service
