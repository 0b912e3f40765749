// SPDX-License-Identifier: GPL-2.0-or-later
#include "web/peer_throttle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "web/web_test_support.h"

namespace {

using Turn = PeerThrottle::Turn;

TEST(PeerThrottleTest, WrongPasswordsOfOnePeerSlowOnlyThatPeer) {
  GateClock clock;
  PeerThrottle throttle;
  // Each post's wait, in milliseconds.
  auto wait = [&](const char* peer) {
    EXPECT_EQ(throttle.waitTurn(peer), Turn::kGo);
    return clock.takeSlept();
  };
  EXPECT_EQ(wait("10.0.0.1"), 0);  // no failure yet: at once
  throttle.failed("10.0.0.1");
  EXPECT_EQ(wait("10.0.0.1"), 1000);  // one failure: a second
  throttle.failed("10.0.0.1");
  EXPECT_EQ(wait("10.0.0.2"), 0);     // another peer goes on at once
  EXPECT_EQ(wait("10.0.0.1"), 2000);  // two failures: two seconds
  // A post right after the previous one's turn waits its own delay.
  EXPECT_EQ(wait("10.0.0.1"), 2000);
  // Time that passed counts towards the turn.
  clock.nowMs += 10000;
  EXPECT_EQ(wait("10.0.0.1"), 2000);
  // The right password forgets the peer.
  throttle.succeeded("10.0.0.1");
  EXPECT_EQ(wait("10.0.0.1"), 0);
  // The delay stops growing.
  for (int i = 0; i < 100; i++) throttle.failed("10.0.0.3");
  clock.nowMs += 100000;
  EXPECT_EQ(wait("10.0.0.3"), PeerThrottle::kMaxDelayMs);
}

// Parallel posts: a few wait, of each peer and in all; the rest are turned
// away at once and book no turn; a waiter whose client left stops.
TEST(PeerThrottleTest, WaitingPostsAreBoundedAndLeaveWithTheirClient) {
  GateClock clock;
  PeerThrottle throttle;
  const int peers = PeerThrottle::kMaxWaiting / PeerThrottle::kMaxWaitingPerPeer;
  auto peerName = [](int i) { return "10.0.1." + std::to_string(i); };
  for (int i = 0; i <= peers; i++) throttle.failed(peerName(i));
  clock.close();
  std::atomic<bool> gone{false};
  std::vector<std::thread> waiters;
  std::vector<Turn> turns(PeerThrottle::kMaxWaiting);
  for (int w = 0; w < PeerThrottle::kMaxWaiting; w++) {
    waiters.emplace_back([&, w] {
      turns[w] = throttle.waitTurn(peerName(w / PeerThrottle::kMaxWaitingPerPeer),
                                   [&] { return gone.load(); });
    });
  }
  EXPECT_TRUE(clock.awaitSleepers(PeerThrottle::kMaxWaiting));
  EXPECT_EQ(throttle.waitTurn(peerName(0)), Turn::kBusy);
  EXPECT_EQ(throttle.waitTurn(peerName(peers)), Turn::kFull);
  EXPECT_EQ(throttle.waitTurn("10.0.2.1"), Turn::kGo);  // no failures: no wait
  // The clients go away: each waiter ends after the slice it sleeps.
  gone = true;
  clock.open();
  for (std::thread& t : waiters) t.join();
  for (Turn t : turns) EXPECT_EQ(t, Turn::kGone);
  EXPECT_EQ(clock.takeSlept(), PeerThrottle::kMaxWaiting * PeerThrottle::kWaitSliceMs);
  // Nothing waits any more: the turns booked are still kept.
  clock.nowMs += 3 * PeerThrottle::kDelayPerFailureMs;
  EXPECT_EQ(throttle.waitTurn(peerName(peers)), Turn::kGo);
  EXPECT_EQ(clock.takeSlept(), PeerThrottle::kDelayPerFailureMs);
}

}  // namespace
