// SPDX-License-Identifier: GPL-2.0-or-later
// Several threads run tools at the same time, as connections do. A pipe
// made by one thread must not leak into a child forked by another: the
// leaked write end would keep the first thread's tool output open, and its
// reader would wait for an end that never comes.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/exception.h"
#include "process/process.h"
#include "process/process_test_support.h"

namespace {

class ProcessConcurrentTest : public ProcessTest {};

TEST_F(ProcessConcurrentTest, ThreadsRunToolsSideBySide) {
  constexpr int kThreads = 6;
  constexpr int kRuns = 30;
  std::atomic<int> failures{0};
  std::atomic<bool> stop{false};
  // Tools that live until the end of the test, forked all the time: each
  // would hold on to every descriptor it inherited.
  std::thread holder([&] {
    std::vector<std::unique_ptr<Process>> cats;
    while (!stop.load() && cats.size() < 200) {
      cats.push_back(std::make_unique<Process>("/bin/cat"));
      cats.back()->start(nullptr, false);
    }
    while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRuns; i++) {
        Process p("/bin/sh");
        p.addArg("-c");
        p.addArg("echo %d.%d; echo err >&2", t, i);
        try {
          p.start(nullptr, true);
          // A leak shows as a time-out instead of a hang.
          const char* line = p.readLine(5);
          if (line == nullptr || std::string(line) != "err" || p.readLine(5) != nullptr) failures++;
          char buffer[32];
          ssize_t n = read(p.getStdoutFd(), buffer, sizeof buffer);
          if (std::string(buffer, n > 0 ? n : 0) !=
              std::to_string(t) + "." + std::to_string(i) + "\n")
            failures++;
          if (p.getResult() != 0) failures++;
        } catch (Exception* e) {
          failures++;
          delete e;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  stop.store(true);
  holder.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace

namespace {

// A tool dies with the daemon through its death signal, which is sent
// when the thread that forked it ends: the tools are forked by a thread
// that lasts, so a tool started by a thread that has ended since (a worker
// that handed it on) still runs.
TEST_F(ProcessConcurrentTest, AToolOutlivesTheThreadThatStartedIt) {
  Process cat("/bin/cat");
  std::thread starter([&cat] { cat.start(nullptr, false); });
  starter.join();
  ASSERT_EQ(cat.writeStdin("alive\n", 6), 6);
  const char* line = cat.readLine(10);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "alive");
  cat.closeStdin();
  EXPECT_EQ(cat.getResult(), 0);
}

}  // namespace
