// The end-to-end tests' entry point. The client has its service address and
// port compiled in (127.0.0.1:80), so the tests first move into a private
// network where they may listen on that port without root and without
// meeting anything else on the machine. The client they start inherits it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "private_network_state.h"
#include "support/private_network.h"

namespace quillow::testing {

std::string private_network_failure;

}  // namespace quillow::testing

int main(int argc, char** argv) {
  // Before gtest or anything else starts a thread.
  if (!quillow::testing::enter_private_network(quillow::testing::private_network_failure)) {
    if (quillow::testing::private_network_failure.empty()) {
      quillow::testing::private_network_failure = "unknown reason";
    }
  }
  // A client that exits before reading all its input must not end the tests.
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
