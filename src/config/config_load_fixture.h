// The fixture of the load and reload tests: a configuration directory,
// log, projects and spool directories in a temporary directory, the
// environment pointing at them, and user and group files of the test.
#ifndef QVL_CONFIG_CONFIG_LOAD_FIXTURE_H_
#define QVL_CONFIG_CONFIG_LOAD_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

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
        spoolEnv_("SPOOLDIR", nullptr) {
    for (const char* d : {"conf", "log", "projects", "spool"}) mkdir(dir.path(d).c_str(), 0700);
    writeFile(dir.path("passwd"), kRootOnlyPasswd);
    writeFile(dir.path("group"), kRootOnlyGroup);
    writeFile(dir.path("version"), "Linux version 6.1.0 (gcc)\n");
    setenv("QVLserverConfig", configFile().c_str(), 1);
    setenv("LOGDIR", dir.path("log").c_str(), 1);
    setenv("PROJECTSDIR", dir.path("projects").c_str(), 1);
    setenv("SPOOLDIR", dir.path("spool").c_str(), 1);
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
};

#endif  // QVL_CONFIG_CONFIG_LOAD_FIXTURE_H_
