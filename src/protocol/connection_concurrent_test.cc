// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/protocol_test_support.h"

namespace {

constexpr int kConnections = 1000;
constexpr int kLimit = 10;

TEST(ConnectionConcurrentTest, TheSurplusOfAThousandConnectionsIsRefused) {
  ScratchDir dir;
  useScratchConfig(dir);
  setItems({{"maxOpenConnections", "10"}});
  std::vector<std::unique_ptr<TestConnection>> open;
  for (int i = 0; i < kLimit; i++) {
    open.push_back(std::make_unique<TestConnection>());
    ASSERT_EQ(open.back()->greeting(), "OK connected");
    // Its first command makes it a user (anonymous use).
    open.back()->client().send("noop\n");
    ASSERT_EQ(open.back()->client().readLine(), "OK ");
  }
  // The rest all at once, while the first ten stay.
  std::vector<std::unique_ptr<TestConnection>> surplus;
  for (int i = kLimit; i < kConnections; i++) surplus.push_back(std::make_unique<TestConnection>());
  int refused = 0;
  for (auto& c : surplus) {
    refused += c->greeting() == "ERR 10 users (the maximum) are already connected";
    c->client().finish();
  }
  EXPECT_EQ(refused, kConnections - kLimit);
  surplus.clear();
  EXPECT_EQ(Server::getOpenConnections(), kLimit);
  // The ten that were let in now work side by side.
  for (auto& c : open) c->client().send("noop\nquit\n");
  for (auto& c : open) {
    EXPECT_EQ(c->client().readAll(), (std::vector<std::string>{"OK ", "OK "}));
  }
  open.clear();
  EXPECT_EQ(Server::getOpenConnections(), 0);
  std::string connects = readFile(dir.file("connects"));
  EXPECT_EQ(std::count(connects.begin(), connects.end(), '\n'), kConnections);
}

}  // namespace
