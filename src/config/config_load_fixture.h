// SPDX-License-Identifier: GPL-2.0-or-later
// The fixture of the load and reload tests: a configuration directory,
// log, projects and spool directories in a temporary directory, the
// environment pointing at them, and user and group files of the test.
#ifndef QVL_CONFIG_CONFIG_LOAD_FIXTURE_H_
#define QVL_CONFIG_CONFIG_LOAD_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "config/config.h"
#include "config/config_test_util.h"

// The root user only: the daemon's user "qvlserve" is unknown, so the
// configuration falls back to id 0, the id the tests run with.
constexpr const char* kRootOnlyPasswd = "root:x:0:0:root:/root:/bin/sh\n";
constexpr const char* kRootOnlyGroup = "root:x:0:\n";

class ConfigLoadFixture : public ::testing::Test {
 protected:
  ConfigLoadFixture()
      : files_(dir.path("passwd"), dir.path("group"), dir.path("version")),
        configEnv_("QVLserverConfig", nullptr),
        logEnv_("LOGDIR", nullptr),
        projectsEnv_("PROJECTSDIR", nullptr),
        spoolEnv_("SPOOLDIR", nullptr),
        exportEnv_("EXPORTDIR", nullptr),
        httpEnv_("HTTPDIR", nullptr),
        toolsEnv_("TOOLSDIR", nullptr) {
    for (const char* d : {"conf", "log", "projects", "spool"}) mkdir(dir.path(d).c_str(), 0700);
    writeFile(dir.path("passwd"), kRootOnlyPasswd);
    writeFile(dir.path("group"), kRootOnlyGroup);
    writeFile(dir.path("version"), "Linux version 6.1.0 (gcc)\n");
    setenv("QVLserverConfig", configFile().c_str(), 1);
    setenv("LOGDIR", dir.path("log").c_str(), 1);
    setenv("PROJECTSDIR", dir.path("projects").c_str(), 1);
    setenv("SPOOLDIR", dir.path("spool").c_str(), 1);
    // The other directories' defaults lead into the scratch directory too,
    // where nothing is, not to an installation the machine may hold.
    setenv("EXPORTDIR", dir.path("none/export").c_str(), 1);
    setenv("HTTPDIR", dir.path("none/http").c_str(), 1);
    setenv("TOOLSDIR", dir.path("none/bin").c_str(), 1);
    // A simulation installation with one virtual CD writer, so that the
    // reload's tool checks and writer detection pass with real programs.
    setenv("BINDIR", QVL_BIN_DIR, 1);
    setenv("QVL_VDRIVES", dir.path("vdrives").c_str(), 1);
    setenv("QVL_VDRIVE_PACE", "0", 1);
    std::string create = std::string(QVL_BIN_DIR) + "/qvl-vdrive create --cd >/dev/null";
    EXPECT_EQ(system(create.c_str()), 0);
  }

  // Writes the main configuration file: text, then the lines that make the
  // installation a simulation one (for the reload's checks).
  void writeConfig(const std::string& text) const {
    writeFile(configFile(),
              text + "simulation=on\nmkisofsInternalPath=" + QVL_BIN_DIR + "/qvl-mkisofs\n");
  }

  std::string conf(const std::string& name) const { return dir.path("conf/" + name); }
  std::string configFile() const { return conf("main.cf"); }

  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static mode_t modeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  TempDir dir;
  Config config;

 private:
  ScopedSystemFiles files_;
  ScopedEnv configEnv_;
  ScopedEnv logEnv_;
  ScopedEnv projectsEnv_;
  ScopedEnv spoolEnv_;
  ScopedEnv exportEnv_;
  ScopedEnv httpEnv_;
  ScopedEnv toolsEnv_;
};

#endif  // QVL_CONFIG_CONFIG_LOAD_FIXTURE_H_
