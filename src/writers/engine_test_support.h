// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers of the engine tests: a connection object without a peer whose
// record fields the test sets, a writer taken by the calling thread with a
// disc of given figures, and a simulation installation in a scratch
// directory (tool paths in the build's bin directory, the virtual writers'
// folder there too) with one published writer that the test thread holds,
// a clock that stands still and records the engine's sleeps instead of
// sleeping, the connection's client lines, and the virtual drive command.
#ifndef QVL_WRITERS_ENGINE_TEST_SUPPORT_H_
#define QVL_WRITERS_ENGINE_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "log/log_test_support.h"
#include "protocol/protocol_test_support.h"
#include "protocol/server_pro.h"
#include "writers/writer_state.h"

// A connection without a network peer (nothing is ever sent).
class RecordedConnection : public ServerPro {
 public:
  RecordedConnection(const char* user, const char* peer) : ServerPro(-1) {
    userID_.assign(user);
    peerName_.assign(peer);
  }
  void setTimes(time_t start, time_t sessionStart, time_t jobStart) {
    startTime_ = start;
    sessionStart_ = sessionStart;
    jobStart_ = jobStart;
  }
};

// Writer index becomes the calling thread's, writing since startTime, with
// a disc of the figures given.
inline WriterState& takeWriter(int index, time_t startTime, int blocksCurrent, int blocksRemaining,
                               int sectorSize = 2048) {
  WriterState& w = writerStates()[index];
  w.owner = std::this_thread::get_id();
  w.state = WriterState::kWriting;
  w.startTime = startTime;
  w.disc.blocksCurrent = blocksCurrent;
  w.disc.blocksRemaining = blocksRemaining;
  w.disc.sectorSize = sectorSize;
  return w;
}

inline void freeAllWriters() {
  for (int i = 0; i < kMaxWriters; i++) writerStates()[i].reset();
}

// A clock at a fixed moment whose sleeps return at once and are recorded.
// Only the test thread sleeps.
class SleepRecorder : public ManualClock {
 public:
  SleepRecorder() : ManualClock(utc(2024, 5, 6, 7, 8, 9)) {}
  void sleepMillis(int ms) override { sleeps.push_back(ms); }
  std::vector<int> sleeps;
};

// The test thread holds writer 0, the virtual CD writer 1 (dev=0,0,0,
// /dev/sr0), on a connection built at the clock's moment.
class EngineTest : public DirectConnectionTest {
 protected:
  static constexpr const char* kStartStamp = "20240506070809";

  void SetUp() override {
    setenv("BINDIR", QVL_BIN_DIR, 1);
    DirectConnectionTest::SetUp();
    setenv("QVL_VDRIVES", dir.file("vdrives").c_str(), 1);
    setenv("QVL_VDRIVE_PACE", "0", 1);
    mkdir(dir.file("vdrives").c_str(), 0755);
    setItems({{"simulation", "on"}});
    WriterInfo w;
    w.device.assign("0,0,0");
    w.rawDevice.assign("/dev/sr0");
    w.configKey.assign("device.QVLVCD-RW");
    Config::get()->getWriters().publish({w}, 16, true, "");
    vdrive("create --cd");
    hold(0);
  }
  void TearDown() override {
    writerStates()[0].reset();
    Config::get()->getWriters().clear();
    DirectConnectionTest::TearDown();
  }

  static void hold(int index) {
    WriterState& w = writerStates()[index];
    w.owner = std::this_thread::get_id();
    w.state = WriterState::kReserved;
  }
  static DiscInfo& disc() { return writerStates()[0].disc; }

  // qvl-vdrive with the arguments (our own fixed text); its exit status.
  static int vdrive(const std::string& args) {
    std::string command = std::string(QVL_BIN_DIR) + "/qvl-vdrive " + args + " >/dev/null 2>&1";
    return system(command.c_str());
  }
  // The line "  tray: ..." of the drive's status.
  static std::string tray() {
    std::string command = std::string(QVL_BIN_DIR) + "/qvl-vdrive status 1";
    FILE* p = popen(command.c_str(), "r");
    std::string found;
    char line[512];
    while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
      std::string l(line);
      if (l.rfind("  tray: ", 0) == 0) found = l.substr(8, l.find('\n') - 8);
    }
    if (p != nullptr) pclose(p);
    return found;
  }

  // The lines the connection has sent since the last call.
  std::vector<std::string> sent() {
    std::vector<std::string> lines;
    for (;;) {
      std::string line = readLineFrom(client->fd(), &pending_, 0);
      if (line == "<timeout>" || line == "<eof>") return lines;
      lines.push_back(line);
    }
  }

  SleepRecorder clock_;
  std::string pending_;
};

#endif  // QVL_WRITERS_ENGINE_TEST_SUPPORT_H_
