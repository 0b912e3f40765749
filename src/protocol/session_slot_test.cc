// SPDX-License-Identifier: GPL-2.0-or-later
// The connection as the spool store sees it: the wait for a session slot
// and the session steps of the teardown.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "core/env.h"
#include "protocol/protocol_test_support.h"
#include "store/queue.h"
#include "store/session.h"
#include "store/store.h"

namespace fs = std::filesystem;

namespace {

// Sleeps return at once; each runs the test's hook first.
class InstantSleep : public Env {
 public:
  explicit InstantSleep(std::function<void()> hook)
      : hook_(std::move(hook)), previous_(Env::set(this)) {}
  ~InstantSleep() override { Env::set(previous_); }
  void sleepMillis(int) override {
    sleeps++;
    if (hook_) hook_();
  }
  std::atomic<int> sleeps{0};

 private:
  std::function<void()> hook_;
  Env* previous_;
};

// A connection that takes over a session the test opened, as the session
// commands would have.
class SessionConnection : public ServerPro {
 public:
  using ServerPro::ServerPro;
  void adopt(Session* session, bool temporary) {
    session_ = session;
    if (temporary) temporarySession_ = new String(session->getDirName());
  }
};

class SessionSlotTest : public DirectConnectionTest {
 protected:
  void SetUp() override {
    DirectConnectionTest::SetUp();
    spool = dir.file("spool");
    fs::create_directory(spool);
    setItems({{"spoolDir", spool.c_str()}});
    Store::rebuild();
    ASSERT_NE(Store::get(), nullptr);
  }
  std::string spool;
};

}  // namespace

TEST_F(SessionSlotTest, TheWaitShowsItsRankAndEndsWhenTheClientCancels) {
  InstantSleep sleep(nullptr);
  Queue queue;
  queue.add(100);
  queue.add(server->waiterKey());
  client->send("cancel\n");
  EXPECT_TRUE(server->waitForService(queue, 0, server->waiterKey()));
  EXPECT_EQ(client->readLine(), "HINT rank 1");
  // The cancel is swallowed as the next command.
  EXPECT_TRUE(server->isLinePending());
}

TEST_F(SessionSlotTest, TheWaitEndsWhenTheRankIsReached) {
  Queue queue;
  queue.add(100);
  queue.add(101);
  queue.add(server->waiterKey());
  // Each sleep lets the first key in the line go.
  InstantSleep sleep([&] { queue.remove(queue.getRank(100) == 0 ? 100 : 101); });
  // Steering words are consumed and keep the wait going.
  client->send("setAcceptEmptyCD\nsetAcceptWithoutUserID\n");
  EXPECT_FALSE(server->waitForService(queue, 0, server->waiterKey()));
  EXPECT_EQ(sleep.sleeps, 2);
  EXPECT_EQ(client->readLine(), "HINT rank 2");
  EXPECT_EQ(client->readLine(), "HINT rank 1");
  EXPECT_FALSE(server->isLinePending());
}

TEST_F(SessionSlotTest, TeardownClosesTheSessionAndRemovesATemporaryOne) {
  auto connection = std::make_unique<SessionConnection>(-1);
  Store& store = *Store::get();
  connection->adopt(store.createSession(*connection, "0007", ":anonymous", true), true);
  auto named = std::make_unique<SessionConnection>(-1);
  named->adopt(store.createSession(*named, "kept", "user", true), false);
  EXPECT_EQ(store.getOpenSessions(), 2);
  connection.reset();
  named.reset();
  EXPECT_EQ(store.getOpenSessions(), 0);
  EXPECT_FALSE(fs::exists(spool + "/:anonymous-0007"));
  EXPECT_TRUE(fs::exists(spool + "/user-kept/QVLserver.info"));
}
