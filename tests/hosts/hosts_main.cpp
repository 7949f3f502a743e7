// The tests across simulated hosts: unlike the other end-to-end tests they
// stay in the machine's own namespaces, since they make the hosts' network
// namespaces themselves (as root; they skip otherwise).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

int main(int argc, char** argv) {
  // A client that exits before reading all its input must not end the tests.
  std::signal(SIGPIPE, SIG_IGN);
  // A batch that meets a fault takes longer than the usual bound of one run.
  ::setenv("QUILLOW_E2E_TIMEOUT_SECONDS", "150", 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
