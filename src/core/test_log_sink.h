// SPDX-License-Identifier: GPL-2.0-or-later
// A LogSink for tests: records every line it is given and registers itself
// with String::setLog for its lifetime.
#ifndef QVL_CORE_TEST_LOG_SINK_H_
#define QVL_CORE_TEST_LOG_SINK_H_

#include <mutex>
#include <string>
#include <vector>

#include "core/log_sink.h"
#include "core/string.h"

class TestLogSink : public LogSink {
 public:
  TestLogSink() { String::setLog(this); }
  ~TestLogSink() override { String::setLog(nullptr); }

  void write(int level, String* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::to_string(level) + " " + text->cstr());
    delete text;
  }

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

#endif  // QVL_CORE_TEST_LOG_SINK_H_
