// The real quillow-service as a child process for one test: started with the
// arguments given, its standard output on a pipe the test can read, and
// stopped when the owner goes (SIGTERM, then SIGKILL after a bounded wait),
// also when a failing ASSERT unwinds. POSIX only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace quillow::testing {

class ServiceProcess {
 public:
  // Starts `executable` with `arguments`; throws std::runtime_error when it
  // cannot be started.
  ServiceProcess(const std::string& executable, std::vector<std::string> arguments);
  // The same, handing it `listener` the way systemd passes a socket: as
  // descriptor 3, with LISTEN_FDS=1 and LISTEN_PID set to the child's pid.
  ServiceProcess(const std::string& executable, std::vector<std::string> arguments, int listener);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Waits at most `limit` until `address`:`port` accepts connections; throws
  // std::runtime_error when the service ended first or did not come up.
  void wait_until_accepting(const std::string& address, std::uint16_t port,
                            std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The first line of standard output (with its line end), waiting at most
  // `limit`; what arrived by then when it does not end in time.
  std::string first_line(std::chrono::milliseconds limit);
  // The loopback port the start line names ("listening on
  // http://127.0.0.1:PORT "), waiting at most `limit` for it; 0 when none.
  std::uint16_t listening_port(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Sends `signal` (0: none, only wait) and returns the exit status, 128 plus
  // the signal number when a signal ended it, or -1 when it did not end
  // within `limit`.
  int stop_with(int signal, std::chrono::milliseconds limit);
  pid_t pid() const { return child; }

 private:
  pid_t child = -1;
  int output = -1;
};

}  // namespace quillow::testing
