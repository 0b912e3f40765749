// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers of the spool store tests: a scratch spool with the configuration
// pointed at it, a waiting connection that answers at once, and sessions
// planted in the spool as an earlier run would have left them. Bytes in
// memory and files come from the audio tests' helpers.
#ifndef QVL_STORE_STORE_TEST_SUPPORT_H_
#define QVL_STORE_STORE_TEST_SUPPORT_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/byte_source.h"
#include "core/test_support.h"
#include "store/audio_test_support.h"
#include "store/queue.h"
#include "store/service_waiter.h"
#include "store/session.h"
#include "store/store.h"

// Reads the lines of a configuration file text: items and direct
// settings.
inline void configure(const std::string& lines) {
  FILE* stream = fmemopen(const_cast<char*>(lines.data()), lines.size(), "r");
  Config::get()->readStream(stream, "test", true);
  fclose(stream);
  Config::get()->activateFileValues();
}

// A connection waiting for a slot: its key, and whether it gives up when it
// is not let in at once (cancel) or is let in whatever its rank.
class FakeWaiter : public ServiceWaiter {
 public:
  explicit FakeWaiter(int key, bool cancel = true) : key_(key), cancel_(cancel) {}
  int waiterKey() const override { return key_; }
  bool waitForService(Queue& queue, int minRank, int key) override {
    lastRank = queue.getRank(key);
    return lastRank > minRank && cancel_;
  }
  void uploadPaused(int writer) override { pausedFor.push_back(writer); }
  int lastRank = -1;
  std::vector<int> pausedFor;  // the writers of each pause news

 private:
  int key_;
  bool cancel_;
};

// A scratch spool directory with the configuration pointed at it (all
// other items at their defaults, sessions kept at close, images made on
// the fly) and the process-wide store rebuilt on it.
class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    spool = scratch.path("spool");
    std::filesystem::create_directory(spool);
    useSpool({});
  }
  void TearDown() override { configure("removeSessions=off\nimageOnTheFly=on\n"); }

  // The items and direct settings as configuration lines, then a new store.
  void useSpool(std::initializer_list<const char*> lines) {
    Config* config = Config::get();
    config->createItems();
    std::string text = "spoolDir=" + spool + "\nremoveSessions=off\nimageOnTheFly=on\n";
    for (const char* line : lines) text += std::string(line) + "\n";
    configure(text);
    Store::rebuild();
    ASSERT_NE(Store::get(), nullptr);
  }
  Store& store() { return *Store::get(); }

  // A session directory as a finished earlier upload leaves it, last
  // modified `age` seconds ago.
  std::string plantSession(const std::string& dirName, int sizeKB, int age = 0) {
    std::string dir = spool + "/" + dirName;
    std::filesystem::create_directories(dir + "/track001");
    writeBytes(dir + "/QVLserver.info",
               "sizeInKBytes=" + std::to_string(sizeKB) + "\nfiles=1\ntracks=1\n");
    writeBytes(dir + "/track001/data", std::string(100, 'x'));
    struct timespec times[2] = {{time(nullptr) - age, 0}, {time(nullptr) - age, 0}};
    utimensat(AT_FDCWD, dir.c_str(), times, 0);
    return dir;
  }

  // A session opened through the store by the connection key; the
  // connection (lastWaiter()) lives as long as the fixture. Any thread.
  std::unique_ptr<Session> open(const char* owner, const char* name, int key = 1,
                                bool create = true) {
    FakeWaiter* waiter;
    {
      std::lock_guard<std::mutex> lock(waitersMutex_);
      waiter = &waiters_.emplace_back(key);
    }
    return std::unique_ptr<Session>(store().createSession(*waiter, name, owner, create));
  }
  FakeWaiter& lastWaiter() {
    std::lock_guard<std::mutex> lock(waitersMutex_);
    return waiters_.back();
  }

  std::mutex waitersMutex_;        // open may be called from several threads
  std::list<FakeWaiter> waiters_;  // guarded by waitersMutex_
  TempDir scratch;
  std::string spool;
};

#endif  // QVL_STORE_STORE_TEST_SUPPORT_H_
