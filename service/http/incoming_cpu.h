// Where a connection's packets came in: the CPU the kernel took them on (for
// a client on this host, the client's own CPU), as a position among the
// CPUs this process may run on, so that it can name one of the server
// threads for the connection.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace quillow::service {

class IncomingCpu {
 public:
  IncomingCpu();  // reads the CPUs this process may run on

  // The position of the CPU that took `descriptor`'s packets (any number for
  // one outside the process's CPUs); nullopt when the kernel does not say.
  std::optional<std::size_t> position_of(int descriptor) const;

 private:
  std::vector<int> cpus;  // ascending
};

}  // namespace quillow::service
