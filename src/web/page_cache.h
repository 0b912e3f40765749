// SPDX-License-Identifier: GPL-2.0-or-later
// PageCache keeps the generated pages that monitors and many browsers ask
// for together (the status page, "/metrics") for a short time, and lets
// a burst of requests share them: while other requests of the cache are
// being served, a request takes a text built for the same key less than
// kLifetimeMs before (from the start of its build, Env's monotonic
// clock). A request that comes alone builds its page, so that whoever
// asks one after the other sees every change at once; within a burst a
// change shows at the latest after the lifetime.
//
// The key names everything the text depends on besides the daemon's state
// (document root, target, host, languages, refresh interval). Any thread;
// builds run without the cache's lock, several at once.
#ifndef QVL_WEB_PAGE_CACHE_H_
#define QVL_WEB_PAGE_CACHE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class PageCache {
 public:
  // A built text; null when the page is not there.
  using Text = std::shared_ptr<const std::string>;
  static constexpr int kLifetimeMs = 250;
  // Keys kept at most; beyond it the cache starts afresh.
  static constexpr size_t kMaxKeys = 64;

  PageCache() = default;
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  // The text for key: a kept one within a burst, else build's (which is
  // kept). Whatever build throws (Exception*) reaches the caller, and
  // nothing is kept then.
  Text get(const std::string& key, const std::function<Text()>& build);

  // The daemon's cache for its pages.
  static PageCache& pages();

 private:
  struct Entry {
    Text text;
    int64_t builtMs = 0;  // when its build started
  };

  std::atomic<int> serving_{0};  // requests in get now
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;  // guarded by mutex_
};

#endif  // QVL_WEB_PAGE_CACHE_H_
