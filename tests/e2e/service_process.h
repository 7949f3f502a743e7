// The real conversion service, started as a child process for one test on
// the address and port the client has compiled in, and stopped (SIGTERM, then
// SIGKILL after a bounded wait) when the owner goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace quillow::testing {

// False when this build has no service executable.
bool service_is_built();

class ServiceProcess {
 public:
  // Starts it and waits (bounded) until it accepts connections; throws when
  // it cannot be started or does not come up.
  ServiceProcess(const std::string& address, std::uint16_t port);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

 private:
  pid_t child = -1;
};

}  // namespace quillow::testing
