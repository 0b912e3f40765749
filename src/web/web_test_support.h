// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers for the web tests: a connected socket pair to feed requests
// through, files in a scratch directory (TempDir of the log tests), a
// clock that jumps, a clock whose sleeps can be held, the accepted languages as text, and catching
// the daemon's Exception* as its message.
#ifndef QVL_WEB_WEB_TEST_SUPPORT_H_
#define QVL_WEB_WEB_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "core/env.h"
#include "core/exception.h"
#include "core/test_support.h"
#include "log/log_test_support.h"
#include "web/accept_language.h"

// A Unix stream socket pair: the test writes a request into peer() and the
// code under test reads fd(), or the other way round.
class SocketPair {
 public:
  SocketPair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    fd_ = fds[0];
    peer_ = fds[1];
  }
  ~SocketPair() {
    closeFd();
    closePeer();
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  int fd() const { return fd_; }
  int peer() const { return peer_; }
  void send(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      ssize_t n = ::write(peer_, s.data() + done, s.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
  }
  // Writes s from another thread and then ends the peer's sending side,
  // so a reader that stops early (closing fd()) never blocks the test.
  std::thread sendInBackground(std::string s) {
    int peer = peer_;
    return std::thread([peer, s] {
      size_t done = 0;
      while (done < s.size()) {
        ssize_t n = ::send(peer, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      shutdown(peer, SHUT_WR);
    });
  }
  // Everything the code wrote into fd() until it was closed.
  std::string receiveAll() {
    std::string all;
    char block[65536];
    for (ssize_t n; (n = ::read(peer_, block, sizeof block)) > 0;)
      all.append(block, static_cast<size_t>(n));
    return all;
  }
  void closeFd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void closePeer() {
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
  }

 private:
  int fd_;
  int peer_;
};

// Writes content to name below dir (directories made as needed); returns
// the path.
inline std::string writeFile(const TempDir& dir, const std::string& name,
                             const std::string& content) {
  std::string p = dir.file(name);
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

// An Env whose monotonic clock moves an hour on every reading, so that any
// deadline has passed by the time it is checked; installed for its
// lifetime.
class JumpingClock : public Env {
 public:
  JumpingClock() : previous_(Env::set(this)) {}
  ~JumpingClock() override { Env::set(previous_); }
  int64_t monotonicMillis() override { return now_ += 3600 * 1000; }

 private:
  Env* previous_;
  std::atomic<int64_t> now_{0};
};

// A monotonic clock that only sleeps move. While closed, sleeps block
// until the clock opens (so that waiters stay in their wait); open, they
// return at once.
class GateClock : public Env {
 public:
  GateClock() : previous_(Env::set(this)) {}
  ~GateClock() override {
    open();
    Env::set(previous_);
  }
  int64_t monotonicMillis() override { return nowMs.load(); }
  void sleepMillis(int ms) override {
    std::unique_lock<std::mutex> lock(mutex_);
    sleepers_++;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    sleepers_--;
    nowMs += ms;
    slept_ += ms;
  }
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits (up to a minute) until n threads sleep; whether they do.
  bool awaitSleepers(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return sleepers_ >= n; });
  }
  // Milliseconds slept by everyone so far, and reset.
  int takeSlept() {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = slept_;
    slept_ = 0;
    return n;
  }
  std::atomic<int64_t> nowMs{1000000};

 private:
  Env* previous_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;  // guarded by mutex_
  int sleepers_ = 0;  // guarded by mutex_
  int slept_ = 0;     // guarded by mutex_
};

// The accepted languages as "de DE 100,en 70".
inline std::string languagesText(const AcceptLanguage& list) {
  std::string text;
  for (int i = 0; i < list.getCount(); i++) {
    const AcceptLanguage::Entry& e = list.getEntry(i);
    if (!text.empty()) text += ",";
    text += e.language;
    if (e.hasCountry()) text += std::string(" ") + e.country;
    text += " " + std::to_string(e.quality);
  }
  return text;
}

// Runs f; returns the message of the Exception* it threw (deleting it),
// or "" when it threw nothing.
template <typename F>
std::string messageOf(F f) {
  return exceptionMessage(f);
}

#endif  // QVL_WEB_WEB_TEST_SUPPORT_H_
