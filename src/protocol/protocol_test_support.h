// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers of the connection tests: a scratch directory holding the log
// directory and the configuration files, the configuration and the daemon
// log pointed at it, and a connection object served by its own thread on
// one end of a socketpair, with the client's end to talk to it. No test
// waits for the ten seconds after which a real client is taken for a
// command client: the object is built directly on the socket.
#ifndef QVL_PROTOCOL_PROTOCOL_TEST_SUPPORT_H_
#define QVL_PROTOCOL_PROTOCOL_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/env.h"
#include "log/log.h"
#include "log/log_test_support.h"
#include "net/test_loopback.h"
#include "protocol/server_pro.h"

// The scratch directory of the log tests serves here too.
using ScratchDir = TempDir;

// A mail program in dir ("mail") that writes one line "arg:" + argument per
// argument, then its input, to dir/mail.out and exits with code. Returns
// its path.
inline std::string writeFakeMail(const ScratchDir& dir, int code) {
  std::string path = dir.file("mail");
  writeFile(path, "#!/bin/sh\nfor a in \"$@\"; do echo \"arg:$a\"; done > " + dir.file("mail.out") +
                      "\ncat >> " + dir.file("mail.out") + "\nexit " + std::to_string(code) + "\n");
  chmod(path.c_str(), 0755);
  return path;
}

// Built-in items, logDir and the configuration files in dir, no set-up
// problem; the daemon log writes everything up to level 9 to dir/log. The
// other directories lead into dir too, where nothing exists until a test
// makes it: the built-in defaults would lead to whatever the machine holds.
inline void useScratchConfig(const ScratchDir& dir) {
  Config* c = Config::get();
  c->setPaths(dir.path().c_str(), dir.file("config").c_str());
  c->createItems();
  c->setFileValue("logDir", dir.path().c_str());
  for (const char* item : {"exportDir", "httpDir", "projectsDir", "spoolDir"}) {
    c->setFileValue(item, dir.file(std::string("none/") + item).c_str());
  }
  c->activateFileValues();
  c->clearProblem();
  static bool opened = false;
  Log& log = Log::get();
  log.setFilter(9, "", false);
  log.setLogDir(dir.path().c_str());
  if (opened) {
    log.reopen();
  } else {
    log.open(false);
    opened = true;
  }
}

// Puts values into effect: {name, value} pairs.
inline void setItems(std::initializer_list<std::pair<const char*, const char*>> items) {
  Config* c = Config::get();
  for (const auto& [name, value] : items) c->setFileValue(name, value);
  c->activateFileValues();
}

// Env's monotonic clock jumps ahead when the test says so; the rest is
// the real world. Installed for the object's life.
class JumpAheadClock : public Env {
 public:
  JumpAheadClock() : previous_(Env::set(this)) {}
  ~JumpAheadClock() override { Env::set(previous_); }
  int64_t monotonicMillis() override { return Env::monotonicMillis() + ahead_.load(); }
  void jumpMinutes(int minutes) { ahead_ += minutes * 60000LL; }

 private:
  Env* previous_;
  std::atomic<int64_t> ahead_{0};
};

// The client's end of a connection.
class TestClient {
 public:
  // Longest wait for a line: only a broken server makes a test wait.
  static constexpr int kLineWaitMs = 10000;

  explicit TestClient(int fd) : fd_(fd) {}
  ~TestClient() { closeNow(); }

  // Closes the client's end at once (also in the middle of a reply).
  void closeNow() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  void send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // No more commands: the server sees the end of input.
  void finish() { shutdown(fd_, SHUT_WR); }

  // The next line without its LF; "<eof>" at the end, "<timeout>".
  std::string readLine() { return readLineFrom(fd_, &pending_, lineWaitMs_); }
  // A longer wait for each line, for servers that work through many steps
  // before they answer (a slow sanitizer build).
  void setLineWaitMs(int ms) { lineWaitMs_ = ms; }

  // Lines up to and including the first OK or ERR line.
  std::vector<std::string> readReply() {
    std::vector<std::string> lines;
    for (;;) {
      std::string line = readLine();
      lines.push_back(line);
      if (line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0 || line[0] == '<') return lines;
    }
  }
  // Every line until the end of the connection.
  std::vector<std::string> readAll() {
    std::vector<std::string> lines;
    for (std::string line = readLine(); line != "<eof>" && line != "<timeout>"; line = readLine()) {
      lines.push_back(line);
    }
    return lines;
  }

  int fd() const { return fd_; }

 private:
  int fd_;
  std::string pending_;
  int lineWaitMs_ = kLineWaitMs;
};

// A ServerPro built and run by its own thread on a socketpair. setup runs
// on the object before run(), inspect after it (both in that thread).
class TestConnection {
 public:
  using Hook = std::function<void(ServerPro&)>;

  explicit TestConnection(Hook setup = {}, Hook inspect = {}, std::string preread = "") {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    serverFd_ = fds[0];
    client_ = std::make_unique<TestClient>(fds[1]);
    thread_ = std::thread([this, setup, inspect, preread] {
      {
        ServerPro server(serverFd_, preread.data(), static_cast<int>(preread.size()));
        if (setup) setup(server);
        server.run();
        if (inspect) inspect(server);
      }
      // The connection thread's Socket closes the descriptor.
      close(serverFd_);
    });
  }
  // A server still waiting for a command sees the end of input first.
  ~TestConnection() {
    client_->finish();
    join();
  }

  TestClient& client() { return *client_; }
  // Reads the greeting up to its final line and returns that line.
  std::string greeting() { return client_->readReply().back(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  int serverFd() const { return serverFd_; }

 private:
  int serverFd_ = -1;
  std::unique_ptr<TestClient> client_;
  std::thread thread_;
};

// A connection object used directly by the test (whose thread owns it),
// on a socketpair, with the client's end.
class DirectConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useScratchConfig(dir);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    serverFd = fds[0];
    client = std::make_unique<TestClient>(fds[1]);
    server = std::make_unique<ServerPro>(serverFd);
  }
  void TearDown() override {
    server.reset();
    close(serverFd);
  }

  ScratchDir dir;
  int serverFd = -1;
  std::unique_ptr<TestClient> client;
  std::unique_ptr<ServerPro> server;
};

// The replies to commands sent after the greeting, until the connection
// ends (the commands are followed by the end of input).
inline std::vector<std::string> repliesTo(const std::string& commands,
                                          TestConnection::Hook setup = {},
                                          TestConnection::Hook inspect = {}) {
  TestConnection connection(setup, inspect);
  EXPECT_EQ(connection.greeting(), "OK connected");
  connection.client().send(commands);
  connection.client().finish();
  std::vector<std::string> lines = connection.client().readAll();
  connection.join();
  return lines;
}

#endif  // QVL_PROTOCOL_PROTOCOL_TEST_SUPPORT_H_
