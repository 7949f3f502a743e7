// A real nginx for one test or benchmark, serving a site file (deploy/'s)
// from a folder of its own: in the foreground, as the only user a private
// namespace has (root), waited for until it accepts on the site's port and
// stopped by its process id when the owner goes. With no workers it is a
// single process, which leaves nothing behind if the test dies. POSIX only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "support/service_process.h"
#include "support/temp_dir.h"

namespace quillow::testing {

// Where the Debian package installs it.
inline constexpr char kNginxExecutable[] = "/usr/sbin/nginx";

class NginxServer {
 public:
  // Throws std::runtime_error when nginx does not come up on 127.0.0.1:`port`.
  NginxServer(const std::string& site_file, std::uint16_t port, unsigned worker_processes = 0);

  pid_t pid() const { return process->pid(); }  // the master when there are workers

 private:
  TempDir files;
  std::unique_ptr<ServiceProcess> process;
};

}  // namespace quillow::testing
