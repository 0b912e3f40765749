// SPDX-License-Identifier: GPL-2.0-or-later
// The page cache: a request that comes alone builds its page; within a
// burst a kept page serves until its lifetime has passed on the clock.
#include "web/page_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "core/env.h"
#include "core/exception.h"

namespace {

// A monotonic clock that moves only when the test moves it.
class FrozenClock : public Env {
 public:
  FrozenClock() : previous_(Env::set(this)) {}
  ~FrozenClock() override { Env::set(previous_); }
  int64_t monotonicMillis() override { return now_.load(); }
  void advance(int ms) { now_ += ms; }

 private:
  Env* previous_;
  std::atomic<int64_t> now_{1000000};
};

PageCache::Text textOf(const std::string& s) { return std::make_shared<const std::string>(s); }

// A request for key that stays in its build until released: while it
// does, every other request is part of a burst.
class BlockedRequest {
 public:
  BlockedRequest(PageCache* cache, const std::string& key, const std::string& text) {
    thread_ = std::thread([this, cache, key, text] {
      seen = *cache->get(key, [&] {
        building_ = true;
        released_.get_future().wait();
        return textOf(text);
      });
    });
    while (!building_) std::this_thread::yield();
  }
  ~BlockedRequest() { release(); }
  void release() {
    if (!thread_.joinable()) return;
    released_.set_value();
    thread_.join();
  }
  std::string seen;

 private:
  std::atomic<bool> building_{false};
  std::promise<void> released_;
  std::thread thread_;
};

// A cache on a frozen clock, and a page that shows a state.
class PageCacheTest : public ::testing::Test {
 protected:
  std::string statusPage() {
    return *cache.get("/status.html", [this] { return textOf("state " + std::to_string(state)); });
  }
  FrozenClock clock;
  PageCache cache;
  int state = 1;
};

TEST_F(PageCacheTest, ARequestThatComesAloneBuildsItsPage) {
  EXPECT_EQ(statusPage(), "state 1");
  state = 2;
  EXPECT_EQ(statusPage(), "state 2");
  EXPECT_EQ(cache.get("/missing", [] { return PageCache::Text(); }), nullptr);
  // A build that fails keeps nothing and reaches its caller.
  try {
    cache.get("/broken", []() -> PageCache::Text { throw new Exception("Cannot open head"); });
    ADD_FAILURE() << "no exception";
  } catch (Exception* e) {
    EXPECT_STREQ(e->getMessage(), "Cannot open head");
    delete e;
  }
}

TEST_F(PageCacheTest, WithinABurstAKeptPageServesForItsLifetime) {
  EXPECT_EQ(statusPage(), "state 1");
  state = 2;
  {
    BlockedRequest other(&cache, "/metrics", "figures");
    // The kept page, also just before its lifetime ends; another key
    // has none.
    EXPECT_EQ(statusPage(), "state 1");
    clock.advance(PageCache::kLifetimeMs - 1);
    EXPECT_EQ(statusPage(), "state 1");
    EXPECT_EQ(*cache.get("/other", [] { return textOf("other"); }), "other");
    // Once the lifetime has passed the change shows, and is kept.
    clock.advance(1);
    EXPECT_EQ(statusPage(), "state 2");
    state = 3;
    EXPECT_EQ(statusPage(), "state 2");
  }
  // Alone again: built at once.
  EXPECT_EQ(statusPage(), "state 3");
}

// A slow build that started before a newer one ends after it: the newer
// text stays kept.
TEST_F(PageCacheTest, ASlowerOlderBuildDoesNotReplaceANewerOne) {
  BlockedRequest slow(&cache, "/status.html", "old");
  clock.advance(PageCache::kLifetimeMs);
  EXPECT_EQ(*cache.get("/status.html", [] { return textOf("new"); }), "new");
  slow.release();
  EXPECT_EQ(slow.seen, "old");
  BlockedRequest other(&cache, "/metrics", "figures");
  EXPECT_EQ(*cache.get("/status.html", [] { return textOf("newest"); }), "new");
}

}  // namespace
