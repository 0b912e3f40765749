// SPDX-License-Identifier: GPL-2.0-or-later
// Shared page builds never answer with a page built before the request
// came in: sequential requests each see the state of their own time, and
// requests that come in during a build get a later one.
#include "web/shared_page_builds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/exception.h"

namespace {

SharedPageBuilds::Text textOf(const std::string& s) {
  return std::make_shared<const std::string>(s);
}

TEST(SharedPageBuildsTest, EachSequentialRequestSeesTheStateOfItsTime) {
  SharedPageBuilds builds;
  int state = 1;
  auto build = [&] { return textOf("state " + std::to_string(state)); };
  EXPECT_EQ(*builds.get("/status.html", build), "state 1");
  state = 2;
  EXPECT_EQ(*builds.get("/status.html", build), "state 2");
  // Keys do not share: a missing page is null for its key only.
  EXPECT_EQ(builds.get("/other", [] { return SharedPageBuilds::Text(); }), nullptr);
  EXPECT_EQ(*builds.get("/status.html", build), "state 2");
  // More keys than are kept: each still builds its own.
  for (size_t i = 0; i < SharedPageBuilds::kMaxKeys * 2; i++) {
    std::string key = "/k" + std::to_string(i);
    EXPECT_EQ(*builds.get(key, [&] { return textOf(key); }), key);
  }
}

// A build that runs while requests come in: they wait, and get a build of
// their own time, which they share; a build that throws reaches its own
// caller, and the others build again.
TEST(SharedPageBuildsTest, RequestsDuringABuildGetALaterOne) {
  for (bool firstThrows : {false, true}) {
    SharedPageBuilds builds;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> inFirst{false};
    std::thread first([&] {
      auto slow = [&]() -> SharedPageBuilds::Text {
        inFirst = true;
        released.wait();
        if (firstThrows) throw new Exception("Cannot open fragment");
        return textOf("before");
      };
      try {
        EXPECT_EQ(*builds.get("/status.html", slow), "before");
        EXPECT_FALSE(firstThrows);
      } catch (Exception* e) {
        EXPECT_TRUE(firstThrows);
        EXPECT_STREQ(e->getMessage(), "Cannot open fragment");
        delete e;
      }
    });
    while (!inFirst) std::this_thread::yield();
    std::atomic<int> laterBuilds{0};
    std::vector<std::thread> later;
    std::vector<std::string> seen(8);
    for (size_t i = 0; i < seen.size(); i++) {
      later.emplace_back([&, i] {
        seen[i] = *builds.get("/status.html", [&] {
          laterBuilds++;
          return textOf("after");
        });
      });
    }
    release.set_value();
    first.join();
    for (std::thread& t : later) t.join();
    for (const std::string& s : seen) EXPECT_EQ(s, "after");
    EXPECT_GE(laterBuilds.load(), 1);
    EXPECT_LE(laterBuilds.load(), static_cast<int>(seen.size()));
  }
}

}  // namespace
