// A real Redis Sentinel for one test, watching one primary on loopback
// under the name "quillow" with a quorum of one, so that alone it promotes a
// replica a second or two after the primary goes. Its own temporary folder
// (Sentinel rewrites its configuration), a free loopback port, stopped by
// its process id when the owner goes. POSIX only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/service_process.h"
#include "support/temp_dir.h"

namespace quillow::testing {

class RedisSentinel {
 public:
  // Throws std::runtime_error when it does not come up.
  explicit RedisSentinel(std::uint16_t primary_port);

  std::uint16_t port() const { return listening_port; }
  // redis-sentinel://127.0.0.1:PORT/quillow
  std::string url() const;

 private:
  TempDir dir;
  std::uint16_t listening_port = 0;
  std::unique_ptr<ServiceProcess> process;
};

}  // namespace quillow::testing
