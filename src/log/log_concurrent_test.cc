// SPDX-License-Identifier: GPL-2.0-or-later
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/string.h"
#include "log/log.h"
#include "log/log_test_support.h"

namespace {

constexpr int kWriters = 6;
constexpr int kEntriesPerWriter = 2000;

// Writers log unique entries in three ways while other threads reopen the
// file, change the filter (always letting these entries through) and take
// the support excerpt. Every entry must reach the file exactly once, as one
// whole line.
TEST_F(LogTest, EntriesSurviveReopenAndFilterChangesWhole) {
  start(3, "conc", true);
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; w++) {
    writers.emplace_back([this, w] {
      for (int i = 0; i < kEntriesPerWriter; i++) {
        log.write(2, EMPTY.append("write ")->append(w)->append(" ")->append(i));
        log.trace("conc", "trace %d %d", w, i);
        log.printf3("printf %d %d", w, i);
      }
    });
  }
  std::thread reopener([&] {
    while (!done.load()) {
      log.setLogDir(dir.path().c_str());
      log.reopen();
    }
  });
  std::thread reloader([&] {
    const int levels[] = {3, 4, 9};
    const char* debugs[] = {"conc", "xconc,threads"};
    for (int n = 0; !done.load(); n++) {
      log.setFilter(levels[n % 3], debugs[n % 2], n % 5 != 0);
    }
  });
  std::thread supporter([&] {
    while (!done.load()) delete log.takeSupportLog();
  });
  for (auto& t : writers) t.join();
  done.store(true);
  reopener.join();
  reloader.join();
  supporter.join();

  std::map<std::string, int> seen;
  for (const std::string& line : lines()) {
    EXPECT_EQ(prefixLength(line), line.size() < 17 ? 0u : 17u) << line;
    seen[withoutPrefix(line)]++;
  }
  // Any torn or merged line shows up as a text that was never logged.
  EXPECT_EQ(seen.size(), 3u * kWriters * kEntriesPerWriter);
  for (int w = 0; w < kWriters; w++) {
    for (int i = 0; i < kEntriesPerWriter; i++) {
      std::string suffix = std::to_string(w) + " " + std::to_string(i);
      for (const std::string& text :
           {"write " + suffix, "conc trace " + suffix, "printf " + suffix}) {
        ASSERT_EQ(seen[text], 1) << text;
      }
    }
  }
}

}  // namespace
