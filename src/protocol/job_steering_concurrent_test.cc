// SPDX-License-Identifier: GPL-2.0-or-later
// The job steering words change the options while the other shares of a
// parallel copy read them: the reads go through the options' steering
// accessors (ThreadSanitizer checks that this is no race).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "protocol/protocol_test_support.h"

namespace {

class JobSteeringReadsTest : public DirectConnectionTest {};

TEST_F(JobSteeringReadsTest, AShareReadsTheOptionsWhileTheConnectionSteersThem) {
  BurnOptions& options = server->getOptions();
  options.medium.assign("CD-RW");
  options.rejectEmptyCD = 1;
  options.rejectWithoutUserID = 1;
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  // What the medium check of a worker reads while its disc is refused.
  std::thread share([&] {
    while (!stop.load()) {
      std::unique_ptr<String> medium(options.copyMedium());
      std::unique_ptr<String> key(options.copyAcceptKey());
      EXPECT_LE(key->length(), BurnOptions::kMaxKeyLength);
      int flags = options.steered(&BurnOptions::rejectEmptyCD) +
                  options.steered(&BurnOptions::rejectWithoutUserID) +
                  options.steered(&BurnOptions::burnOffline);
      EXPECT_LE(flags, 3);
      EXPECT_GE(medium->length(), 0);
      reads++;
    }
  });
  const char* words[] = {"setAcceptKey2 one\n", "setAcceptMedium\n",
                         "setAcceptKey 0123456789012345678901234567890123456789\n",
                         "setAcceptEmptyCD\n", "setAcceptWithoutUserID\n"};
  for (int round = 0; round < 50; round++) {
    for (const char* word : words) {
      client->send(word);
      EXPECT_FALSE(server->filterCancel(1000)) << word;
    }
  }
  client->send("setBurnOffline\n");
  EXPECT_FALSE(server->filterCancel(1000));
  while (reads.load() < 10) std::this_thread::yield();
  stop = true;
  share.join();
  EXPECT_EQ(options.steered(&BurnOptions::rejectEmptyCD), 0);
  EXPECT_EQ(options.steered(&BurnOptions::rejectWithoutUserID), 0);
  EXPECT_EQ(options.steered(&BurnOptions::burnOffline), 1);
  std::unique_ptr<String> key(options.copyAcceptKey());
  EXPECT_STREQ(key->cstr(), "01234567890123456789012345678901");
}

}  // namespace
