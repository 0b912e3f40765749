// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers for the log tests: a scratch directory, a clock that tests set
// by hand, and reading a log file back as lines with or without prefix.
#ifndef QVL_LOG_LOG_TEST_SUPPORT_H_
#define QVL_LOG_LOG_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/test_support.h"
#include "log/log.h"

// Seconds since the epoch of a UTC date and time.
inline time_t utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return timegm(&tm);
}

// An Env whose wall clock stands where the test puts it. It makes local
// time UTC for the whole test process and installs itself for its
// lifetime.
class ManualClock : public Env {
 public:
  explicit ManualClock(time_t start) : now_(start) {
    setenv("TZ", "UTC0", 1);
    tzset();
    previous_ = Env::set(this);
  }
  ~ManualClock() override { Env::set(previous_); }
  time_t now() override { return now_.load(); }
  void set(time_t t) { now_.store(t); }

 private:
  std::atomic<time_t> now_;
  Env* previous_;
};

inline std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Length of the "hhmmss Tnnnnn Ln " prefix at the start of line, 0 when
// the line has none ("repeated ...", "End of ...").
inline size_t prefixLength(const std::string& line) {
  size_t i = 0;
  auto digits = [&](size_t least) {
    size_t start = i;
    while (i < line.size() && isdigit(static_cast<unsigned char>(line[i]))) i++;
    return i - start >= least;
  };
  auto text = [&](const char* s) {
    size_t n = strlen(s);
    if (line.compare(i, n, s) != 0) return false;
    i += n;
    return true;
  };
  if (!digits(6) || i != 6 || !text(" T") || !digits(5) || !text(" L")) return 0;
  if (i < line.size() && line[i] == '-') i++;
  if (!digits(1) || !text(" ")) return 0;
  return i;
}

inline std::string withoutPrefix(const std::string& line) {
  return line.substr(prefixLength(line));
}

inline std::vector<std::string> withoutPrefixes(const std::vector<std::string>& lines) {
  std::vector<std::string> texts;
  for (const auto& line : lines) texts.push_back(withoutPrefix(line));
  return texts;
}

// A log of its own with its own scratch directory, for table cases.
struct ScratchLog {
  ScratchLog(int logLevel, const char* debug, bool supportForm) {
    log.setFilter(logLevel, debug, supportForm);
    log.setLogDir(dir.path().c_str());
    log.open(false);
  }
  std::vector<std::string> lines() const { return readLines(dir.file("log")); }

  TempDir dir;
  Log log;
};

// A log of its own writing to "log" in a scratch directory, with the
// clock at 2005-03-07 09:30:15.
class LogTest : public ::testing::Test {
 protected:
  // One entry at 23:55 on 2005-03-07, one at 00:05 the next day.
  void crossMidnight(Log* target, const char* before, const char* after) {
    clock.set(utc(2005, 3, 7, 23, 55, 0));
    target->print(1, before);
    clock.set(utc(2005, 3, 8, 0, 5, 0));
    target->print(1, after);
  }

  void start(int logLevel, const char* debug = "", bool supportForm = false) {
    log.setFilter(logLevel, debug, supportForm);
    log.setLogDir(dir.path().c_str());
    log.open(false);
  }
  std::string logPath() const { return dir.file("log"); }
  std::vector<std::string> lines() const { return readLines(logPath()); }
  std::vector<std::string> texts() const { return withoutPrefixes(lines()); }
  std::string takeSupportLog() {
    String* excerpt = log.takeSupportLog();
    std::string text = excerpt->cstr();
    delete excerpt;
    return text;
  }

  TempDir dir;
  ManualClock clock{utc(2005, 3, 7, 9, 30, 15)};
  Log log;
};

#endif  // QVL_LOG_LOG_TEST_SUPPORT_H_
