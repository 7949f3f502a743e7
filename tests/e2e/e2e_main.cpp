// The end-to-end tests' entry point. The tests first move into a private
// network where they may listen on any port (the client's compiled-in one
// too) without root and without meeting anything else on the machine, and
// where the machine's settings file is their own. The client they start
// inherits both.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "private_machine_settings.h"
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
  } else {
    quillow::testing::machine_settings_failure = quillow::testing::make_machine_settings_private();
  }
  // A client that exits before reading all its input must not end the tests.
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
