// SPDX-License-Identifier: GPL-2.0-or-later
// The connection threads: handed-over connections are all served, waiting
// threads are reused and end when there is no work.
#include "daemon/connection_pool.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_served{0};
std::mutex g_threadsMutex;
std::set<std::thread::id> g_threads;  // guarded by g_threadsMutex

void countAndClose(Socket* socket) {
  {
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    g_threads.insert(std::this_thread::get_id());
  }
  delete socket;
  g_served++;
}

// A socket whose peer has already gone, so that its close waits for nothing.
Socket* newSocket() {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  close(fds[1]);
  return new Socket(fds[0], 0);
}

// Waits (bounded) until the pool's threads have ended.
void waitUntilEnded(ConnectionPool& pool) {
  pool.endWaiting();
  for (int i = 0; i < 2000 && (pool.idle() > 0 || pool.busy() > 0); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(pool.idle(), 0);
  EXPECT_EQ(pool.busy(), 0);
}

class ConnectionPoolTest : public ::testing::Test {
 protected:
  ConnectionPoolTest() {
    g_served = 0;
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    g_threads.clear();
  }
  int threadsUsed() {
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    return static_cast<int>(g_threads.size());
  }
};

TEST_F(ConnectionPoolTest, OneAfterTheOtherOnOneThread) {
  ConnectionPool pool(&countAndClose, 4, 10000);
  for (int i = 0; i < 50; i++) {
    // The next connection comes once the thread waits again.
    for (int w = 0; w < 2000 && pool.idle() == 0 && i > 0; w++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(pool.serve(newSocket()));
    for (int w = 0; w < 2000 && g_served < i + 1; w++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_EQ(g_served, 50);
  EXPECT_EQ(threadsUsed(), 1);
  waitUntilEnded(pool);

  // A waiting thread that gets nothing ends by itself (here: soon).
  ConnectionPool quick(&countAndClose, 4, 20);
  ASSERT_TRUE(quick.serve(newSocket()));
  for (int w = 0; w < 2000 && (quick.idle() > 0 || quick.busy() > 0); w++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(quick.busy() + quick.idle(), 0);
  EXPECT_EQ(g_served, 51);
}

TEST_F(ConnectionPoolTest, ManyAtOnceAreAllServed) {
  constexpr int kClients = 8;
  constexpr int kEach = 100;
  ConnectionPool pool(&countAndClose, 3, 50);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; c++) {
    clients.emplace_back([&] {
      for (int i = 0; i < kEach; i++) EXPECT_TRUE(pool.serve(newSocket()));
    });
  }
  for (std::thread& t : clients) t.join();
  for (int w = 0; w < 5000 && g_served < kClients * kEach; w++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(g_served, kClients * kEach);
  EXPECT_LE(pool.idle(), 3);
  waitUntilEnded(pool);
}

// Waits that run out just as a connection is handed over: with a wait
// of a millisecond, hand-overs keep meeting threads on their way out, and
// still every connection is served once and the counts come back to 0.
TEST_F(ConnectionPoolTest, HandOversThatMeetAnEndingWaitAreServed) {
  constexpr int kClients = 4;
  constexpr int kEach = 300;
  ConnectionPool pool(&countAndClose, 8, 1);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; c++) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kEach; i++) {
        EXPECT_TRUE(pool.serve(newSocket()));
        // Now and then a pause of about the wait, so that waits end.
        if ((i + c) % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(900));
      }
    });
  }
  for (std::thread& t : clients) t.join();
  for (int w = 0; w < 5000 && g_served < kClients * kEach; w++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(g_served, kClients * kEach);
  waitUntilEnded(pool);
}

std::atomic<int> g_quiet{0};
void countQuiet() { g_quiet++; }

// Connections that each hold their thread until all of them have come.
std::atomic<int> g_holding{0};
void holdUntilAllCame(Socket* socket) {
  g_holding++;
  for (int w = 0; w < 5000 && g_holding < 8; w++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  countAndClose(socket);
}

// The quiet function runs once the burst is over: by the last thread to
// wait, before it counts as ended; threads sent away by endWaiting, or
// ended because enough others wait, never run it.
TEST_F(ConnectionPoolTest, TheLastThreadToWaitRunsTheQuietFunction) {
  g_quiet = 0;
  g_holding = 0;
  ConnectionPool pool(&holdUntilAllCame, 2, 20, &countQuiet);
  for (int i = 0; i < 8; i++) ASSERT_TRUE(pool.serve(newSocket()));
  for (int w = 0; w < 5000 && (pool.idle() > 0 || pool.busy() > 0); w++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(pool.idle() + pool.busy(), 0);
  EXPECT_EQ(g_served, 8);
  // Eight threads served; at most two waited afterwards.
  EXPECT_GE(g_quiet, 1);
  EXPECT_LE(g_quiet, 2);

  g_quiet = 0;
  ConnectionPool ending(&countAndClose, 2, 10000, &countQuiet);
  ASSERT_TRUE(ending.serve(newSocket()));
  for (int w = 0; w < 5000 && ending.idle() == 0; w++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  waitUntilEnded(ending);
  EXPECT_EQ(g_quiet, 0);
}

}  // namespace
