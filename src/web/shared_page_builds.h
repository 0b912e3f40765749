// SPDX-License-Identifier: GPL-2.0-or-later
// SharedPageBuilds lets the requests for one generated page (the status
// page, "/metrics") share its builds under a burst, without ever answering
// with a page older than the request: a request takes the text of a build
// that started after the request came in, its own or one that another
// request for the same key started later. While a build runs, the
// requests that come in wait for it to end and then share the next build,
// which one of them runs. Sequential requests therefore each build their
// own page, and a change of the daemon's state shows on the next request.
//
// The key names everything the text depends on besides the daemon's state
// (document root, target, host, languages, refresh interval). Any thread;
// the builds of one key run one at a time, different keys in parallel.
#ifndef QVL_WEB_SHARED_PAGE_BUILDS_H_
#define QVL_WEB_SHARED_PAGE_BUILDS_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class SharedPageBuilds {
 public:
  // A build's text; null when the page is not there.
  using Text = std::shared_ptr<const std::string>;
  // Keys kept at most; beyond it the idle ones are dropped.
  static constexpr size_t kMaxKeys = 64;

  SharedPageBuilds() = default;
  SharedPageBuilds(const SharedPageBuilds&) = delete;
  SharedPageBuilds& operator=(const SharedPageBuilds&) = delete;

  // The text of a build of key that started after this call: runs build
  // on this thread, or waits for another request's. Whatever build throws
  // (Exception*) reaches the caller whose thread ran it; the waiting ones
  // then build again themselves.
  Text get(const std::string& key, const std::function<Text()>& build);

  // The daemon's shared builds for its pages.
  static SharedPageBuilds& pages();

 private:
  struct Entry {
    uint64_t finished = 0;  // the number of the build whose text is kept
    bool building = false;
    Text text;
  };

  std::mutex mutex_;
  std::condition_variable done_;
  // Guarded by mutex_.
  uint64_t count_ = 0;  // arrivals and builds started, in all
  std::unordered_map<std::string, Entry> entries_;
};

#endif  // QVL_WEB_SHARED_PAGE_BUILDS_H_
