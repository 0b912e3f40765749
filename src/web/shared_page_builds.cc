// SPDX-License-Identifier: GPL-2.0-or-later
#include "web/shared_page_builds.h"

#include <chrono>

namespace {

// A waiting request looks again this often (milliseconds); it waits only
// as long as a build runs.
constexpr int kRecheckMs = 1000;

}  // namespace

SharedPageBuilds& SharedPageBuilds::pages() {
  static SharedPageBuilds* shared = new SharedPageBuilds();  // lives as long as the process
  return *shared;
}

SharedPageBuilds::Text SharedPageBuilds::get(const std::string& key,
                                             const std::function<Text()>& build) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (entries_.size() >= kMaxKeys && entries_.find(key) == entries_.end()) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      it = it->second.building ? std::next(it) : entries_.erase(it);
    }
  }
  // Arrivals and build starts share one count: a build numbered above the
  // arrival started after it.
  const uint64_t arrival = ++count_;
  Entry* entry = &entries_[key];
  while (entry->finished <= arrival) {
    if (entry->building) {
      done_.wait_for(lock, std::chrono::milliseconds(kRecheckMs));
      entry = &entries_[key];
      continue;
    }
    uint64_t number = ++count_;
    entry->building = true;
    lock.unlock();
    Text text;
    try {
      text = build();
    } catch (...) {
      lock.lock();
      entries_[key].building = false;
      done_.notify_all();
      throw;
    }
    lock.lock();
    entry = &entries_[key];
    entry->building = false;
    entry->finished = number;
    entry->text = text;
    done_.notify_all();
    return text;
  }
  return entry->text;
}
