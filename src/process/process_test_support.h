// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers for the process runner tests: a fixture that checks that a test
// leaves no child and no descriptor behind, shell snippets as tools, a
// Poller that shortens every time-out a thousandfold, and the daemon log
// written to a scratch directory and read back.
#ifndef QVL_PROCESS_PROCESS_TEST_SUPPORT_H_
#define QVL_PROCESS_PROCESS_TEST_SUPPORT_H_

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/test_support.h"
#include "log/log.h"
#include "process/poller.h"
#include "process/process.h"
#include "process/process_test_helpers.h"

inline std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A log line without its "hhmmss Tnnnnn Ln " prefix.
inline std::string withoutPrefix(const std::string& line) {
  size_t at = line.find(" L");
  if (line.size() < 8 || line[6] != ' ' || line[7] != 'T' || at == std::string::npos) return line;
  size_t end = line.find(' ', at + 1);
  return end == std::string::npos ? line : line.substr(end + 1);
}

// The daemon log, opened once for the whole test program on a scratch
// directory that goes when the program exits.
inline const std::string& testLogPath() {
  static TempDir dir;
  static const std::string path = [] {
    Log::get().setLogDir(dir.path().c_str());
    Log::get().open(false);
    return dir.file("log");
  }();
  return path;
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testLogPath();
    setLogFilter(5, "");
    // A line of its own, so that the first entry of this test is never
    // folded into the last one of the test before.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    Log::get().printf3("test %s.%s", test->test_suite_name(), test->name());
    fdsBefore_ = openFds();
  }
  void TearDown() override { expectNothingLeft(fdsBefore_); }

  void setLogFilter(int level, const char* debug) {
    Log::get().setFilter(level, debug, false);
    struct stat st;
    logMark_ = stat(testLogPath().c_str(), &st) == 0 ? st.st_size : 0;
  }
  // Entries written to the daemon log since the last setLogFilter, without
  // their prefixes.
  std::vector<std::string> logSinceMark() const {
    std::vector<std::string> all = readLines(testLogPath());
    std::vector<std::string> since;
    long long offset = 0;
    for (const std::string& line : all) {
      if (offset >= logMark_) since.push_back(withoutPrefix(line));
      offset += static_cast<long long>(line.size()) + 1;
    }
    return since;
  }
  bool logHas(const std::string& text) const {
    for (const std::string& line : logSinceMark())
      if (line == text) return true;
    return false;
  }

  // A Process that runs script with /bin/sh; further arguments are $0, $1..
  static void shell(Process& p, const char* script) {
    p.addArg("-c");
    p.addArg("%s", script);
  }
  // Every line up to the end of the output.
  static std::vector<std::string> lines(Process& p, int timeoutSeconds = 0) {
    std::vector<std::string> out;
    for (const char* l; (l = p.readLine(timeoutSeconds)) != nullptr;) out.emplace_back(l);
    return out;
  }
  // Runs script to its end; returns its lines and stores its result.
  static std::vector<std::string> runShell(const char* script, int* result = nullptr,
                                           bool separateErrors = false) {
    Process p("/bin/sh");
    shell(p, script);
    p.start(nullptr, separateErrors);
    std::vector<std::string> out = lines(p);
    int r = p.getResult();
    if (result != nullptr) *result = r;
    return out;
  }

  std::set<int> fdsBefore_;
  long long logMark_ = 0;
};

#endif  // QVL_PROCESS_PROCESS_TEST_SUPPORT_H_
