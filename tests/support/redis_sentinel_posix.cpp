/*
 * Writes a Sentinel configuration into the object's folder, runs the redis-server executable on it
 * in Sentinel mode, and returns once the port accepts connections. The process member is declared
 * after the folder, so it is destroyed first and the folder outlives it.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include "support/redis_sentinel.h"
#include "support/redis_server.h"
#include "support/test_sockets.h"

namespace quillow::testing {
namespace {

constexpr char kLoopback[] = "127.0.0.1";
constexpr int kPortAttempts = 5;

}  // namespace

RedisSentinel::RedisSentinel(std::uint16_t primary_port) {
  // The port is part of the configuration, so a new port means writing the file again. The fifth
  // failure reaches the caller.
  for (int attempt = 1;; ++attempt) {
    // Free now; another process may take it first, and then we try again.
    const std::uint16_t port = local_port(listen_tcp(kLoopback, 0));
    const std::string folder = dir.path().string();
    const std::string config = "port " + std::to_string(port) + "\nbind " + kLoopback + "\ndir " +
                               folder + "\nlogfile " + folder + "/sentinel.log\n" +
                               "sentinel monitor quillow " + kLoopback + " " +
                               std::to_string(primary_port) +
                               " 1\n"
                               "sentinel down-after-milliseconds quillow 1000\n"
                               "sentinel failover-timeout quillow 10000\n";
    const std::string file = dir.write_file("sentinel.conf", config).string();
    try {
      // The configuration file has to be the first argument, ahead of the option.
      process = std::make_unique<ServiceProcess>(kRedisServerExecutable,
                                                 std::vector<std::string>{file, "--sentinel"});
      process->wait_until_accepting(kLoopback, port);
      // Set only after a successful wait, so url() names a port that has answered.
      listening_port = port;
      return;
    } catch (const std::runtime_error&) {
      // Ends a child that started but never accepted, before the next attempt replaces it.
      process.reset();
      if (attempt == kPortAttempts) throw;
    }
  }
}

std::string RedisSentinel::url() const {
  return std::string("redis-sentinel://") + kLoopback + ":" + std::to_string(listening_port) +
         "/quillow";
}

}  // namespace quillow::testing
