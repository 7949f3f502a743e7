/*
 * Writes an nginx configuration into the server's own folder, starts nginx on it and returns once
 * the port accepts.
 */
#include <string>
#include <vector>

#include "support/nginx_server.h"

namespace quillow::testing {
namespace {

std::string main_config(const std::string& folder, const std::string& site_file,
                        unsigned worker_processes) {
  // In daemon mode the started process would fork and exit, and pid() would name a process that is
  // gone.
  std::string config = "daemon off;\nuser root root;\npid " + folder + "/nginx.pid;\n";
  config += worker_processes == 0 ? "master_process off;\n"
                                  : "worker_processes " + std::to_string(worker_processes) + ";\n";
  config += "error_log " + folder + "/error.log warn;\nevents { worker_connections 4096; }\n";
  config += "http {\n  access_log off;\n";
  // Every temporary path nginx knows, so that it writes nowhere else.
  for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    config += "  " + std::string(kind) + "_temp_path " + folder + "/" + kind + ";\n";
  // nginx resolves a relative include against the folder of nginx.conf, so site_file has to be an
  // absolute path.
  config += "  include " + site_file + ";\n}\n";
  return config;
}

}  // namespace

NginxServer::NginxServer(const std::string& site_file, std::uint16_t port,
                         unsigned worker_processes) {
  const std::string folder = files.path().string();
  files.write_file("nginx.conf", main_config(folder, site_file, worker_processes));
  // -e: the error log before the configuration names one, else nginx tries
  // the system's.
  process = std::make_unique<ServiceProcess>(
      kNginxExecutable, std::vector<std::string>{"-e", folder + "/error.log", "-p", folder, "-c",
                                                 folder + "/nginx.conf"});
  // If this throws, the members already built are destroyed in reverse order: the process first,
  // then its folder.
  process->wait_until_accepting("127.0.0.1", port);
}

}  // namespace quillow::testing
