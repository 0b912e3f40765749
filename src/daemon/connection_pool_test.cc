// SPDX-License-Identifier: GPL-2.0-or-later
// The connection threads: handed-over connections are all served, waiting
// threads are reused and end when there is no work.
#include "daemon/connection_pool.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/test_loopback.h"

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

// Accepting threads: a server socket on a reserved loopback port whose
// connections the pool's threads accept themselves, and a thread of the
// test that calls acceptFrom.
class AcceptingPoolTest : public ConnectionPoolTest {
 protected:
  AcceptingPoolTest() : server_(reserved_.port(), "127.0.0.1") {
    std::lock_guard<std::mutex> lock(g_holdMutex);
    g_held = 0;
    g_hold = false;
  }
  ~AcceptingPoolTest() override {
    if (caller_.joinable()) caller_.join();
  }

  // Each connection is counted, gets "ok" and is closed, after a hold
  // while g_hold.
  static void answer(Socket* socket) {
    g_served++;
    {
      std::unique_lock<std::mutex> lock(g_holdMutex);
      g_held++;
      g_holdChanged.notify_all();
      g_holdChanged.wait_for(lock, std::chrono::seconds(20), [] { return !g_hold; });
      g_held--;
    }
    (void)!write(socket->getFd(), "ok", 2);
    delete socket;
  }

  // acceptFrom on a thread of its own; failure_ is the message of what it
  // throws, once it has returned (returned_).
  void acceptOn(ConnectionPool* pool) {
    caller_ = std::thread([this, pool] {
      try {
        pool->acceptFrom(&server_);
      } catch (Exception* e) {
        std::lock_guard<std::mutex> lock(g_holdMutex);
        failure_ = e->getMessage();
        delete e;
      }
      returned_ = true;
    });
  }
  // Ends the pool and the caller of acceptFrom.
  void end(ConnectionPool& pool) {
    waitUntilEnded(pool);
    caller_.join();
    EXPECT_TRUE(returned_);
    std::lock_guard<std::mutex> lock(g_holdMutex);
    EXPECT_EQ(failure_, "");
  }

  // What a new connection to the server is answered, to its end.
  std::string fetch() {
    int fd = connectTo(server_.getPort());
    if (fd < 0) return "<no connection>";
    std::string answer;
    char buffer[16];
    for (;;) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return answer;
  }

  // Waits (bounded) until done() holds.
  template <typename Done>
  static bool waitFor(Done done) {
    for (int w = 0; w < 4000 && !done(); w++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }

  static std::mutex g_holdMutex;
  static std::condition_variable g_holdChanged;
  static int g_held;   // connections in their hold
  static bool g_hold;  // whether connections wait before their answer

  ReservedPort reserved_;
  ServerSocket server_;
  std::thread caller_;
  std::atomic<bool> returned_{false};
  std::string failure_;  // guarded by g_holdMutex
};

std::mutex AcceptingPoolTest::g_holdMutex;
std::condition_variable AcceptingPoolTest::g_holdChanged;
int AcceptingPoolTest::g_held = 0;
bool AcceptingPoolTest::g_hold = false;

// Many clients at once, each with connections one after the other: every
// connection is answered, by threads of which at most maxIdle wait.
TEST_F(AcceptingPoolTest, ManyConnectionsAtOnceAreAllAnswered) {
  constexpr int kClients = 16;
  constexpr int kEach = 20;
  ConnectionPool pool(&answer, 4, 50);
  acceptOn(&pool);
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; c++) {
    clients.emplace_back([&] {
      for (int i = 0; i < kEach; i++) {
        std::string got = fetch();
        EXPECT_EQ(got, "ok");
        if (got == "ok") answered++;
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(answered, kClients * kEach);
  EXPECT_EQ(g_served, kClients * kEach);
  EXPECT_LE(pool.idle(), 4);
  end(pool);
}

// Connections held at once each keep a thread, and a thread waits in
// accept meanwhile: the next connection is answered while they are held.
// Released, the threads go back to accept and end when their wait runs
// out; the caller of acceptFrom then accepts, and at the stop everything
// ends.
TEST_F(AcceptingPoolTest, ThreadsInAcceptEndAtTheStop) {
  constexpr int kHeld = 6;
  ConnectionPool pool(&answer, 8, 30);
  {
    std::lock_guard<std::mutex> lock(g_holdMutex);
    g_hold = true;
  }
  acceptOn(&pool);
  std::vector<std::thread> clients;
  for (int c = 0; c < kHeld; c++) clients.emplace_back([&] { EXPECT_EQ(fetch(), "ok"); });
  ASSERT_TRUE(waitFor([] {
    std::lock_guard<std::mutex> lock(g_holdMutex);
    return g_held == kHeld;
  }));
  EXPECT_EQ(pool.busy(), kHeld);
  {
    std::lock_guard<std::mutex> lock(g_holdMutex);
    g_hold = false;
    g_holdChanged.notify_all();
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(fetch(), "ok");
  EXPECT_TRUE(waitFor([&] { return pool.busy() == 0 && pool.idle() == 0; }))
      << pool.busy() << " " << pool.idle();
  EXPECT_EQ(fetch(), "ok");
  EXPECT_EQ(g_served, kHeld + 2);
  end(pool);
}

// A listening socket that stops working ends acceptFrom with the
// exception, and the threads in accept end.
TEST_F(AcceptingPoolTest, AFailedListeningSocketEndsTheAccepts) {
  ConnectionPool pool(&answer, 4, 10000);
  acceptOn(&pool);
  ASSERT_EQ(fetch(), "ok");
  ASSERT_EQ(shutdown(server_.getFd(), SHUT_RDWR), 0);
  EXPECT_TRUE(waitFor([&] { return returned_ && pool.idle() == 0; })) << pool.idle();
  EXPECT_EQ(pool.busy(), 0);
  std::lock_guard<std::mutex> lock(g_holdMutex);
  EXPECT_NE(failure_.find("accept() failed on port"), std::string::npos) << failure_;
}

}  // namespace
