// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers of the DVD writing tests: a simulation installation in a scratch
// directory (tool paths in the build's bin directory, the virtual drives'
// folder and the spool there too) with one virtual DVD writer, writer 0
// (/dev/sr0), held by the test thread on a connection whose client end a
// thread of the fixture reads all the time (so that the connection never
// waits for its client); upload sessions made as the spool store lays them out; and
// the disc read back with isoinfo. Header only, for test programs.
#ifndef QVL_DVDTOOLS_DVD_TEST_SUPPORT_H_
#define QVL_DVDTOOLS_DVD_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/test_support.h"
#include "process/process_test_helpers.h"
#include "protocol/protocol_test_support.h"
#include "writers/writer_state.h"

class DvdEngineTest : public DirectConnectionTest {
 protected:
  void SetUp() override {
    setenv("BINDIR", QVL_BIN_DIR, 1);
    DirectConnectionTest::SetUp();
    setenv("QVL_VDRIVES", dir.file("vdrives").c_str(), 1);
    setenv("QVL_VDRIVE_PACE", "0", 1);
    mkdir(dir.file("vdrives").c_str(), 0755);
    mkdir(dir.file("spool").c_str(), 0755);
    setItems({{"simulation", "on"},
              {"mkisofsInternalPath", bin("qvl-mkisofs").c_str()},
              {"spoolDir", dir.file("spool").c_str()}});
    useWriter("/dev/sr0");
    ASSERT_EQ(vdrive("create --dvd"), 0);
    WriterState& w = writerStates()[0];
    w.owner = std::this_thread::get_id();
    w.state = WriterState::kReserved;
    reader_ = std::thread([this] { readClient(); });
  }
  void TearDown() override {
    writerStates()[0].reset();
    Config::get()->getWriters().clear();
    DirectConnectionTest::TearDown();  // the client reads the end of input
    reader_.join();
  }

  static std::string bin(const char* program) { return std::string(QVL_BIN_DIR) + "/" + program; }

  // Publishes writer 0 with the block device rawDevice.
  static void useWriter(const char* rawDevice) {
    WriterInfo w;
    w.device.assign("0,0,0");
    w.rawDevice.assign(rawDevice);
    w.configKey.assign("device.QVLVDVD-RW");
    Config::get()->getWriters().publish({w}, 16, true, "");
  }
  static DiscInfo& disc() { return writerStates()[0].disc; }

  // qvl-vdrive with the arguments (our own fixed text); its exit status.
  static int vdrive(const std::string& args) {
    return system((bin("qvl-vdrive") + " " + args + " >/dev/null 2>&1").c_str());
  }
  // The file holding the data of the disc in drive 1.
  static std::string discFile() {
    std::string path = commandOutput(bin("qvl-vdrive") + " disc 1");
    if (!path.empty() && path.back() == '\n') path.pop_back();
    return path;
  }
  // The file isoPath (Rock Ridge name) of the file system on the disc, of
  // the session starting at block session (-1: the disc's start).
  static std::string readBack(const std::string& isoPath, long session = -1) {
    std::string command = "/usr/bin/isoinfo -R -x '" + isoPath + "' -i '" + discFile() + "'";
    if (session >= 0) command += " -T " + std::to_string(session);
    return commandOutput(command + " 2>/dev/null");
  }

  // An upload session in the spool holding the data track track001 with
  // files (client path -> contents); returns the session directory.
  std::string dataSession(const std::string& name,
                          const std::map<std::string, std::string>& files) {
    std::string session = dir.file("spool") + "/user-" + name;
    for (const auto& [path, contents] : files) {
      std::string file = session + "/track001/" + path;
      std::filesystem::create_directories(std::filesystem::path(file).parent_path());
      writeFile(file, contents);
    }
    std::filesystem::create_directories(session + "/track001");
    writeFile(session + "/QVLserver.info", "sizeInKBytes=1\nfiles=1\ntracks=1\n");
    return session;
  }

  // The lines the connection has sent since the last call (all it has
  // written: the reader has taken every byte from the socket).
  std::vector<std::string> sent() {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        int unread = 0;
        if (ioctl(client->fd(), FIONREAD, &unread) != 0 || unread == 0) {
          std::vector<std::string> lines;
          for (size_t lf; (lf = received_.find('\n')) != std::string::npos;) {
            lines.push_back(received_.substr(0, lf));
            received_.erase(0, lf + 1);
          }
          return lines;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  static bool holds(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
  // The daemon log so far.
  std::string logText() const { return readFile(dir.file("log")); }

  // The reader thread: what arrives, until the end of the connection.
  void readClient() {
    for (;;) {
      struct pollfd p = {client->fd(), POLLIN, 0};
      if (poll(&p, 1, 20) == 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      char buffer[65536];
      ssize_t n = recv(client->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
      if (n > 0) received_.append(buffer, static_cast<size_t>(n));
    }
  }

  std::thread reader_;
  std::mutex mutex_;
  std::string received_;  // guarded by mutex_
};

#endif  // QVL_DVDTOOLS_DVD_TEST_SUPPORT_H_
