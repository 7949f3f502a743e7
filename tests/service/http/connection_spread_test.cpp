#include "service/http/connection_spread.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillow::testing {
namespace {

using service::ConnectionSpread;

// Opens one connection on the thread the spread picks and says which.
std::size_t open_one(ConnectionSpread& spread) {
  const std::size_t thread = spread.least_busy();
  spread.opened(thread);
  return thread;
}

TEST(ConnectionSpread, ABurstTakesEveryThreadInTurnAndANewOneGoesWhereFewestAreOpen) {
  ConnectionSpread spread(3);
  std::vector<std::size_t> picked;
  for (int i = 0; i < 6; ++i) picked.push_back(open_one(spread));
  EXPECT_EQ(picked, (std::vector<std::size_t>{0, 1, 2, 0, 1, 2}));
  // Thread 1's two connections close: the next two go there, whoever's turn it was.
  spread.closed(1);
  spread.closed(1);
  EXPECT_EQ(open_one(spread), 1u);
  EXPECT_EQ(open_one(spread), 1u);
  EXPECT_EQ(open_one(spread), 2u);  // all even again: the turn goes on from 1
}

TEST(ConnectionSpread, AConnectionClosedBeforeItsOpeningWasCountedLeavesTheCountsEven) {
  ConnectionSpread spread(2);
  spread.closed(0);  // the library reported the close before the acceptor counted it
  spread.opened(0);
  std::vector<std::size_t> picked;
  for (int i = 0; i < 4; ++i) picked.push_back(open_one(spread));
  EXPECT_EQ(picked, (std::vector<std::size_t>{0, 1, 0, 1}));
}

TEST(ConnectionSpread, AThreadAnsweringARequestIsPassedOverForOneThatIsNot) {
  ConnectionSpread spread(3);
  for (int i = 0; i < 3; ++i) open_one(spread);
  open_one(spread);  // thread 0 holds two connections, the others one
  spread.request_started(1);
  spread.request_started(2);
  EXPECT_EQ(open_one(spread), 0u);  // the most connections, but the only one idle
  spread.request_finished(2);
  EXPECT_EQ(open_one(spread), 2u);
}

// A client's connections one after another keep to their own thread while
// it is as free as any (its last connection may not be seen closed yet),
// and leave it when it is busier.
TEST(ConnectionSpread, AConnectionsOwnThreadIsTakenWhileItIsAsFreeAsAny) {
  ConnectionSpread spread(3);
  const auto open_own = [&](std::size_t own) {
    const std::size_t thread = spread.least_busy(own);
    spread.opened(thread);
    return thread;
  };
  EXPECT_EQ(open_own(2), 2u);
  EXPECT_EQ(open_own(2), 2u) << "one connection more than the others: still its own";
  EXPECT_EQ(open_own(2), 0u) << "two more: the spread goes on as without one";
  spread.closed(2);
  spread.request_started(2);
  EXPECT_EQ(open_own(2), 1u) << "answering a request while another is idle";
  EXPECT_LT(open_own(7), 2u) << "a thread that does not exist names none";
}

TEST(ConnectionSpread, NoThreadsMeansOne) {
  ConnectionSpread spread(0);
  EXPECT_EQ(spread.threads(), 1u);
  EXPECT_EQ(open_one(spread), 0u);
  EXPECT_EQ(open_one(spread), 0u);
}

}  // namespace
}  // namespace quillow::testing
