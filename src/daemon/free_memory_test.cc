// SPDX-License-Identifier: GPL-2.0-or-later
// The allocator settings and the hand-back of free memory, seen in this
// test process's own arenas and resident size. The sanitizers bring
// allocators of their own, so their builds skip these cases.
#include "daemon/free_memory.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <stdio.h>

#include <barrier>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif

long residentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
  }
  return -1;
}

// The arenas the allocator has made so far, from its own report.
int arenas() {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (out == nullptr) return -1;
  malloc_info(0, out);
  fclose(out);
  std::string report(text, size);
  free(text);
  int n = 0;
  for (size_t at = report.find("<heap nr="); at != std::string::npos;
       at = report.find("<heap nr=", at + 1)) {
    n++;
  }
  return n;
}

// Threads that are all alive at once, each allocating and touching
// blocks of its own, then freeing them; every sixteenth block (and the
// last) stays allocated until later, so that the free ones lie between
// used ones where no arena can shrink at its end.
class Burst {
 public:
  static constexpr int kThreads = 16;
  static constexpr int kBlocks = 1000;
  static constexpr size_t kBlockBytes = 4000;

  Burst() : kept_(kThreads) {
    std::barrier allAlive(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([this, t, &allAlive] {
        allAlive.arrive_and_wait();
        std::vector<char*> blocks;
        for (int i = 0; i < kBlocks; i++) {
          blocks.push_back(static_cast<char*>(malloc(kBlockBytes)));
          for (size_t b = 0; b < kBlockBytes; b += 512) blocks.back()[b] = 1;
        }
        allAlive.arrive_and_wait();
        if (t == 0) peakKb_ = residentKb();
        allAlive.arrive_and_wait();
        for (int i = 0; i < kBlocks; i++) {
          if (i % 16 == 0 || i == kBlocks - 1) {
            kept_[t].push_back(blocks[i]);
          } else {
            free(blocks[i]);
          }
        }
        allAlive.arrive_and_wait();
      });
    }
    for (std::thread& t : threads) t.join();
  }
  ~Burst() {
    for (auto& blocks : kept_) {
      for (char* b : blocks) free(b);
    }
  }
  long residentKbAtPeak() const { return peakKb_; }

 private:
  std::vector<std::vector<char*>> kept_;
  long peakKb_ = 0;
};

TEST(FreeMemoryTest, ArenasStayFewAndTheirFreePagesGoBack) {
  if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator";
  // The limit holds for arenas made after it (ctest runs each case in a
  // process of its own).
  if (arenas() > 1) GTEST_SKIP() << "other cases of this process made arenas first";
  ASSERT_TRUE(limitAllocatorArenas());
  Burst burst;
  EXPECT_LE(arenas(), kAllocatorArenas);

  // Freed: about fifteen of every sixteen blocks; after the hand-back at
  // least half of what they held is no longer resident (whatever the
  // allocator gave back by itself when they were freed).
  const long freedKb =
      static_cast<long>(Burst::kThreads * Burst::kBlocks * 15 / 16 * Burst::kBlockBytes / 1024);
  const long peak = burst.residentKbAtPeak();
  giveFreeMemoryBack();
  const long after = residentKb();
  EXPECT_GT(peak - after, freedKb / 2) << peak << " KiB at the peak, then " << after << " KiB";
}

}  // namespace
