// SPDX-License-Identifier: GPL-2.0-or-later
// Planning a set of discs for 100,000 files (qvl burn --span): the plan of
// a tree of 100,000 files in 1,000 directories (sizes up to 2 MiB, about
// 100 GB, so some 140 CD-Rs) against the reference of sorting the same
// files by their places, which every stable plan does at least once,
// measured in the same run. The figure that counts is the plan's time
// (target: under one second); the best of a few rounds rides out the
// swings of a shared machine.
//
// Usage: span_plan_bench [rounds] (5 unless told).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "span_plan.h"

namespace {

using qvl::client::UploadItem;
using qvl::client::UploadPlan;

constexpr int kFiles = 100000;
constexpr int kDirectories = 1000;

UploadPlan tree() {
  std::mt19937 random(3);
  UploadPlan plan;
  for (int d = 0; d < kDirectories; d++) {
    UploadItem dir;
    dir.kind = UploadItem::Kind::kDirectory;
    dir.disc = "photos/" + std::to_string(d % 40) + "/album " + std::to_string(d);
    plan.items.push_back(dir);
  }
  for (int i = 0; i < kFiles; i++) {
    UploadItem f;
    f.kind = UploadItem::Kind::kFile;
    f.disc = plan.items[static_cast<size_t>(i % kDirectories)].disc + "/IMG_" + std::to_string(i) +
             ".jpg";
    f.local = "/nowhere/" + f.disc;
    f.size = static_cast<long long>(random() % (2 << 20));
    plan.items.push_back(f);
    plan.bytes += f.size;
    plan.files++;
  }
  for (int d = 0; d < 40; d++) {
    UploadItem dir;
    dir.kind = UploadItem::Kind::kDirectory;
    dir.disc = "photos/" + std::to_string(d);
    plan.items.push_back(dir);
  }
  UploadItem top;
  top.kind = UploadItem::Kind::kDirectory;
  top.disc = "photos";
  plan.items.push_back(top);
  return plan;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  if (rounds < 1) rounds = 1;
  UploadPlan files = tree();
  double best = 1e9, reference = 1e9;
  size_t discs = 0;
  for (int r = 0; r < rounds; r++) {
    auto start = std::chrono::steady_clock::now();
    std::vector<UploadItem> sorted = files.items;
    std::sort(sorted.begin(), sorted.end(),
              [](const UploadItem& a, const UploadItem& b) { return a.disc < b.disc; });
    reference = std::min(reference, secondsSince(start));
    start = std::chrono::steady_clock::now();
    qvl::client::SpanPlan plan =
        qvl::client::planSpan(files, "PHOTOS", qvl::client::nominalSectors("CD-R"));
    best = std::min(best, secondsSince(start));
    discs = plan.discs.size();
  }
  std::printf(
      "span plan of %d files: %zu CD-Rs in %.3f s (target under 1 s), %.1f times the "
      "%.3f s of sorting them by place\n",
      kFiles, discs, best, best / reference, reference);
  return 0;
}
