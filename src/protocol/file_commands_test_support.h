// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers of the project and file command tests: a scratch installation
// with a spool store, an export directory, a projects directory and the
// account bob (password "secret"), connections over a socketpair or over
// loopback TCP (whose peer is 127.0.0.1), and a look at what lies in the
// scratch directory outside the spool.
#ifndef QVL_PROTOCOL_FILE_COMMANDS_TEST_SUPPORT_H_
#define QVL_PROTOCOL_FILE_COMMANDS_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/test_loopback.h"
#include "protocol/password_hash.h"
#include "protocol/protocol_test_support.h"
#include "store/store.h"

using Lines = std::vector<std::string>;

// Logs bob in (protocol 4: arguments are percent-encoded).
inline const std::string kLogin = "setProtocol 4\nlogin bob secret\n";

class FileCommandsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    useScratchConfig(dir);
    for (const char* d : {"spool", "export", "projects", "bin"}) {
      std::filesystem::create_directory(dir.file(d));
    }
    setItems({{"spoolDir", dir.file("spool").c_str()},
              {"exportDir", dir.file("export").c_str()},
              {"projectsDir", dir.file("projects").c_str()},
              {"binDir", dir.file("bin").c_str()},
              {"anonymousUse", "on"},
              {"reservedMBytes", "1"}});
    std::unique_ptr<String> hash(hashPassword("secret"));
    std::string accounts = Config::get()->getAccountsFile().cstr();
    writeFile(accounts, std::string("bob:") + hash->cstr() + ":\n");
    chmod(accounts.c_str(), 0600);
    Store::rebuild();
    ASSERT_NE(Store::get(), nullptr);
  }

  // Every line the server sends after bob's login (its two OKs left out).
  Lines asBob(const std::string& lines, TestConnection::Hook inspect = {}) {
    Lines replies = repliesTo(kLogin + lines, {}, inspect);
    if (replies.size() < 2 || replies[1] != "OK LOGIN completed") {
      ADD_FAILURE() << "login failed";
      return replies;
    }
    return Lines(replies.begin() + 2, replies.end());
  }

  // The directory of the session name of owner.
  std::string sessionDir(const char* owner, const char* name) {
    std::unique_ptr<String> d(Store::directoryName(owner, name));
    return dir.file("spool/") + d->cstr();
  }
  std::string bobs(const char* name, const std::string& below = "") {
    return sessionDir("bob", name) + (below.empty() ? "" : "/" + below);
  }

  // Every path below the scratch directory except the spool, the log files
  // and the dumps of unknown commands: what a command must never add to.
  std::set<std::string> outsideTheSpool() {
    std::set<std::string> paths;
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(dir.path());
         it != fs::recursive_directory_iterator(); ++it) {
      std::string p = it->path().string();
      std::string name = it->path().filename().string();
      if (p == dir.file("spool") || name == "log" || name == "connects" || name == "lineStr") {
        it.disable_recursion_pending();
        continue;
      }
      paths.insert(p);
    }
    return paths;
  }

  ScratchDir dir;
};

// A connection object served by its own thread on an accepted loopback
// TCP connection: the server sees the peer 127.0.0.1.
class LoopbackConnection {
 public:
  LoopbackConnection() {
    int port = 0;
    listener_ = listenLoopback(&port);
    EXPECT_GE(listener_, 0);
    thread_ = std::thread([this] {
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      {
        ServerPro server(fd);
        server.run();
      }
      close(fd);
    });
    client_ = std::make_unique<TestClient>(connectTo(port));
  }
  ~LoopbackConnection() {
    client_->finish();
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }

  TestClient& client() { return *client_; }
  // The final line of the reply to lines (after the lines before it).
  std::string finalReplyTo(const std::string& lines) {
    client_->send(lines);
    return client_->readReply().back();
  }

 private:
  int listener_ = -1;
  std::thread thread_;
  std::unique_ptr<TestClient> client_;
};

#endif  // QVL_PROTOCOL_FILE_COMMANDS_TEST_SUPPORT_H_
