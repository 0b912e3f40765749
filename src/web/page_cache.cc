// SPDX-License-Identifier: GPL-2.0-or-later
#include "web/page_cache.h"

#include "core/env.h"

namespace {

// Counts a request as being served while it lives.
class Serving {
 public:
  explicit Serving(std::atomic<int>* count) : count_(count), others_(count->fetch_add(1)) {}
  ~Serving() { count_->fetch_sub(1); }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;
  // Other requests were being served when this one came.
  bool inBurst() const { return others_ > 0; }

 private:
  std::atomic<int>* count_;
  int others_;
};

}  // namespace

PageCache& PageCache::pages() {
  static PageCache* cache = new PageCache();  // lives as long as the process
  return *cache;
}

PageCache::Text PageCache::get(const std::string& key, const std::function<Text()>& build) {
  Serving serving(&serving_);
  Env* env = Env::get();
  int64_t started = env->monotonicMillis();
  if (serving.inBurst()) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    if (it != entries_.end() && started - it->second.builtMs < kLifetimeMs) return it->second.text;
  }
  Text text = build();
  std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.size() >= kMaxKeys && entries_.find(key) == entries_.end()) entries_.clear();
  Entry& entry = entries_[key];
  // A slower build that started earlier does not replace a newer one.
  if (started >= entry.builtMs) entry = {text, started};
  return text;
}
