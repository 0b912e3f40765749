// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers of the tool check and writer detection tests: a Config made from
// a configuration text in a scratch directory (tool paths in the build's
// bin directory), fake tools written as small shell scripts, the message
// and help text of a thrown Exception*, and a Poller that shortens every
// time-out so that a hanging tool costs a fraction of a second.
#ifndef QVL_CONFIG_CHECKS_TEST_SUPPORT_H_
#define QVL_CONFIG_CHECKS_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "config/config.h"
#include "core/exception.h"
#include "core/test_log_sink.h"
#include "process/process_test_support.h"

// What a check threw: message and help text, or "<none>".
struct Failure {
  std::string message = "<none>";
  std::string help;
};

template <typename F>
Failure failureOf(F f) {
  Failure r;
  try {
    f();
  } catch (Exception* e) {
    r.message = e->getMessage();
    r.help = e->getDetail();
    delete e;
  }
  return r;
}

class ChecksTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    setenv("BINDIR", QVL_BIN_DIR, 1);
    setenv("TOOLSDIR", dir_.file("tools").c_str(), 1);
    setenv("SPOOLDIR", dir_.file("spool").c_str(), 1);
    setenv("QVL_VDRIVES", dir_.file("vdrives").c_str(), 1);
    setenv("QVL_VDRIVE_PACE", "0", 1);
    mkdir(dir_.file("tools").c_str(), 0755);
    mkdir(dir_.file("vdrives").c_str(), 0755);
  }
  void TearDown() override {
    config_.reset();
    ProcessTest::TearDown();
  }

  // A fresh Config with the built-in items and the lines of text (and of
  // rootText as its root file) put into effect.
  Config& configure(const std::string& text, const std::string& rootText = "") {
    config_ = std::make_unique<Config>();
    std::string file = dir_.file("config");
    writeText(file, text);
    writeText(file + "-root", rootText);
    config_->setPaths(dir_.path().c_str(), file.c_str());
    config_->createItems();
    config_->readFile(file.c_str(), true);
    config_->readFile((file + "-root").c_str(), false);
    config_->activateFileValues();
    EXPECT_EQ(config_->getErrorLevel(), 0) << config_->getFirstError().cstr();
    return *config_;
  }

  // An executable shell script in the scratch directory.
  std::string script(const std::string& name, const std::string& body) {
    std::string path = dir_.file(name);
    writeText(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }

  static void writeText(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "we");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }

  // Whether the configuration logged "level text".
  bool logHasLine(const std::string& line) {
    for (const std::string& l : log_.lines())
      if (l == line) return true;
    return false;
  }

  static std::string bin(const char* program) { return std::string(QVL_BIN_DIR) + "/" + program; }

  // Adds a virtual drive (qvl-vdrive create with the arguments).
  static void createDrive(const char* args) {
    std::string command = bin("qvl-vdrive") + " create " + args + " >/dev/null";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  TempDir dir_;
  TestLogSink log_;
  // A hundredth: a hanging tool is given up after 0.6 s, while the real
  // tools of these tests still have ample time on a busy machine.
  FastPoller poller_{100};
  std::unique_ptr<Config> config_;
};

#endif  // QVL_CONFIG_CHECKS_TEST_SUPPORT_H_
