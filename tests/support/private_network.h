// Moves the calling process into a private user and network namespace with
// its loopback interface up. Inside it the process may bind any port, 80
// included, without root; nothing it binds is seen outside, and child
// processes inherit the namespace. Used by tests that run the real client,
// whose service address and port are compiled in.
#pragma once

#include <string>

namespace quillow::testing {

// Call while the process has a single thread (first thing in main): the
// kernel refuses a new user namespace to a threaded process. Returns false
// with a reason when the namespace cannot be entered (not Linux, user
// namespaces disabled); the process is then unchanged or, if the failure came
// late, without a usable loopback.
[[nodiscard]] bool enter_private_network(std::string& reason);

}  // namespace quillow::testing
