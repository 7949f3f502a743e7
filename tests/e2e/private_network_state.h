// Whether the test process made it into its private network (see e2e_main).
#pragma once

#include <string>

namespace quillow::testing {

// Empty when the private network is in place, else why it is not.
extern std::string private_network_failure;

}  // namespace quillow::testing
