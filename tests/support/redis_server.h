// A real redis-server for one test: its own temporary folder, no
// persistence, on a free loopback port (or the one given), waited for until
// it answers and stopped by its process id when the owner goes, also when a
// failing ASSERT unwinds. It can be stopped and started again on the same
// port, or frozen, to play an outage. POSIX only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/service_process.h"
#include "support/temp_dir.h"

namespace quillow::testing {

// Where the Debian package installs it.
inline constexpr char kRedisServerExecutable[] = "/usr/bin/redis-server";

class RedisServer {
 public:
  // Starts at once; throws std::runtime_error when it does not come up.
  // `settings` are extra "--name value" words (a config file first). It
  // listens on `address`, which a simulated host may give.
  explicit RedisServer(std::uint16_t port = 0, std::vector<std::string> settings = {},
                       std::string address = "127.0.0.1");
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  std::uint16_t port() const { return listening_port; }
  std::string url() const;                                     // redis://ADDRESS:PORT
  pid_t pid() const { return process ? process->pid() : -1; }  // -1 while stopped

  void stop();    // SIGKILL: gone at once, as in a crash
  void start();   // again on the same port, empty
  void freeze();  // SIGSTOP: connections stay open and nothing answers
  void thaw();

 private:
  void start_on(std::uint16_t port);

  TempDir dir;
  std::vector<std::string> extra_settings;
  std::string bind_address;
  std::uint16_t listening_port = 0;
  std::unique_ptr<ServiceProcess> process;
  bool frozen = false;
};

}  // namespace quillow::testing
