// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers of the burning tests: a simulation installation in a scratch
// directory (the build's programs, the internal mkisofs link, virtual
// drives found by writer detection), session directories built by hand in
// the spool, what a virtual drive holds, and the checks that a failed job
// left nothing behind. Header only, for test programs.
#ifndef QVL_CDTOOLS_BURN_TEST_SUPPORT_H_
#define QVL_CDTOOLS_BURN_TEST_SUPPORT_H_

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/writer_detection.h"
#include "core/test_support.h"
#include "image/session_tracks.h"
#include "writers/queue_test_support.h"

class BurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("BINDIR", QVL_BIN_DIR, 1);
    setenv("TOOLSDIR", dir_.file("tools").c_str(), 1);
    setenv("QVL_VDRIVES", dir_.file("vdrives").c_str(), 1);
    setenv("QVL_VDRIVE_PACE", "0", 1);
    for (const char* d : {"tools", "vdrives", "spool"}) mkdir(dir_.file(d).c_str(), 0755);
    symlink((bin("qvl-mkisofs")).c_str(), dir_.file("tools/mkisofs").c_str());
    useScratchConfig(dir_);
    // The disc a test inserts before the job stays in the drive (a user
    // would insert it after the reservation opened the tray).
    setItems({{"simulation", "on"},
              {"spoolDir", dir_.file("spool").c_str()},
              {"ejectOnReservation", "off"}});
  }
  void TearDown() override {
    directSetting("imageOnTheFly", "on");
    directSetting("removeSessions", "off");
    useWriters({});
    Config::get()->getWriters().clear();
  }

  static std::string bin(const char* program) { return std::string(QVL_BIN_DIR) + "/" + program; }

  // count virtual CD (or DVD) writers, found by writer detection, with
  // their queues.
  void createWriters(int count, bool dvd = false) {
    for (int i = 0; i < count; i++) vdrive(dvd ? "create --dvd" : "create --cd");
    Config& config = *Config::get();
    detectWriters(config);
    for (int i = 0; i < config.getWriters().writerCount(); i++) inquireWriter(config, i);
    ASSERT_EQ(config.getWriters().writerCount(), count);
    WriterQueues::rebuild();
    for (int i = 0; i < kMaxWriters; i++) writerStates()[i].reset();
  }

  // A direct setting as the configuration file gives it.
  void directSetting(const char* name, const char* value) {
    std::string file = dir_.file("direct");
    writeFile(file, std::string(name) + "=" + value + "\n");
    Config::get()->readFile(file.c_str(), false);
  }

  // qvl-vdrive with the arguments (fixed test texts); its exit status.
  static int vdrive(const std::string& args) {
    return system((bin("qvl-vdrive") + " " + args + " >/dev/null 2>&1").c_str());
  }

  // A session directory in the spool whose data track holds files
  // (relative path -> content).
  SessionTracks dataSession(const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& files) {
    SessionTracks s;
    s.path = dir_.file("spool/" + name);
    std::string track = s.path + "/track001";
    for (const auto& [path, content] : files) {
      std::filesystem::create_directories(std::filesystem::path(track + "/" + path).parent_path());
      writeFile(track + "/" + path, content);
    }
    std::filesystem::create_directories(track);
    s.items.push_back(track);
    return s;
  }

  // The data files of the discs written in drive n, oldest first (a blank
  // that the autoloader put in holds no data yet).
  std::vector<std::string> discFiles(int n, const std::string& suffix = ".iso") {
    std::vector<std::string> files;
    std::string dir = dir_.file("vdrives/" + std::to_string(n) + "/discs");
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      std::string p = it->path().string();
      std::error_code sizeError;
      if (p.size() > suffix.size() &&
          p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0 &&
          std::filesystem::file_size(p, sizeError) > 0 && !sizeError) {
        files.push_back(p);
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // File path (Rock Ridge name) read back from the ISO image disc.
  static std::string readBack(const std::string& disc, const std::string& path) {
    return commandOutput("/usr/bin/isoinfo -R -i '" + disc + "' -x '/" + path + "' 2>/dev/null");
  }

  // Child processes of this test still alive.
  static int children() {
    int n = 0;
    std::string self = std::to_string(getpid());
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      std::string stat = readFile(it->path().string() + "/stat");
      size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      int ppid = 0;
      char state = 0;
      if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
          std::to_string(ppid) == self) {
        n++;
      }
    }
    return n;
  }

  // Entries of the spool besides the session directories named.
  std::vector<std::string> spoolLeftovers(const std::vector<std::string>& sessions) {
    std::vector<std::string> left;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir_.file("spool"), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (std::find(sessions.begin(), sessions.end(), name) == sessions.end()) left.push_back(name);
    }
    return left;
  }

  ScratchDir dir_;
};

#endif  // QVL_CDTOOLS_BURN_TEST_SUPPORT_H_
