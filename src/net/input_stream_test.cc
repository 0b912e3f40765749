// SPDX-License-Identifier: GPL-2.0-or-later
#include "net/input_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

class InputStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
  void TearDown() override {
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  void send(const std::string& s) {
    ASSERT_EQ(write(fds_[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  int fds_[2];
};

TEST_F(InputStreamTest, BytesAreUnsignedAndEndIsMinusOne) {
  InputStream in(fds_[0], 4096);
  send(
      std::string("\xff\x00"
                  "A",
                  3));
  close(fds_[1]);
  fds_[1] = -1;
  EXPECT_EQ(in.readByte(), 255);
  EXPECT_EQ(in.readByte(), 0);
  EXPECT_EQ(in.readByte(), 'A');
  EXPECT_EQ(in.readByte(), -1);
}

TEST_F(InputStreamTest, MarkAndReset) {
  InputStream in(fds_[0], 16);
  send("abcdef");
  EXPECT_EQ(in.reset(), 0);  // no mark yet
  in.mark(1);
  EXPECT_EQ(in.readByte(), 'a');
  EXPECT_EQ(in.reset(), 1);
  EXPECT_EQ(in.readByte(), 'a');
  in.mark(1);
  in.readByte();
  in.readByte();  // two bytes past a limit of one
  EXPECT_EQ(in.reset(), 2);
  EXPECT_EQ(in.readByte(), 'd');  // the position stayed
  EXPECT_EQ(in.reset(), 0);       // and the mark is gone
}

TEST_F(InputStreamTest, MarkSurvivesARefillOfTheBuffer) {
  // A small buffer forces the refill to move the marked bytes to the front.
  InputStream in(fds_[0], 4);
  send("0123456789");
  for (int i = 0; i < 3; i++) in.readByte();
  in.mark(4);
  std::string read;
  for (int i = 0; i < 4; i++) read += static_cast<char>(in.readByte());
  EXPECT_EQ(read, "3456");
  EXPECT_EQ(in.reset(), 4);
  EXPECT_EQ(in.readByte(), '3');
}

TEST_F(InputStreamTest, AvailableAndHandOver) {
  InputStream in(fds_[0], 4096);
  EXPECT_FALSE(in.available(50));
  send("QVLP rest");
  EXPECT_TRUE(in.available(50));
  for (int i = 0; i < 5; i++) in.readByte();
  EXPECT_TRUE(in.available(0));  // buffered bytes count at once
  EXPECT_EQ(std::string(in.bufferedData(), static_cast<size_t>(in.buffered())), "rest");
  in.skip(100);
  EXPECT_EQ(in.buffered(), 0);
}

// takeWaiting reads what is there and never waits for what is not.
// The buffer goes back only when it holds nothing undelivered, and a mark
// goes with it; every kind of read works after it went.
TEST_F(InputStreamTest, AReleasedBufferLosesNothing) {
  InputStream in(fds_[0], 16);
  send("ab");
  EXPECT_EQ(in.readByte(), 'a');
  in.releaseBuffer();  // "b" is buffered: kept
  EXPECT_EQ(in.buffered(), 1);
  EXPECT_EQ(in.readByte(), 'b');
  in.releaseBuffer();
  EXPECT_EQ(in.buffered(), 0);
  send("cd");
  EXPECT_EQ(in.readByte(), 'c');
  EXPECT_EQ(in.readByte(), 'd');
  in.mark(4);
  in.releaseBuffer();  // delivered bytes are not read again
  EXPECT_EQ(in.reset(), 0);
  send("ef");
  EXPECT_EQ(in.readByte(), 'e');
  in.mark(4);
  EXPECT_EQ(in.readByte(), 'f');
  EXPECT_EQ(in.reset(), 1);
  EXPECT_EQ(in.readByte(), 'f');
  send("gh");
  InputStream other(fds_[0], 16);
  other.releaseBuffer();
  EXPECT_TRUE(other.takeWaiting());
  EXPECT_EQ(std::string(other.bufferedData(), static_cast<size_t>(other.buffered())), "gh");
  other.releaseBuffer();
  other.mark(8);
  EXPECT_EQ(other.reset(), 0);
}

TEST_F(InputStreamTest, TakeWaitingReadsOnlyWhatIsThere) {
  InputStream in(fds_[0], 4096);
  EXPECT_FALSE(in.takeWaiting());  // nothing sent: no wait
  send("GET /");
  EXPECT_TRUE(in.takeWaiting());
  EXPECT_EQ(std::string(in.bufferedData(), static_cast<size_t>(in.buffered())), "GET /");
  EXPECT_TRUE(in.takeWaiting());  // buffered bytes count at once
  EXPECT_EQ(in.buffered(), 5);
  EXPECT_EQ(in.readByte(), 'G');
  in.skip(4);
  close(fds_[1]);
  fds_[1] = -1;
  EXPECT_FALSE(in.takeWaiting());  // the end of input
  EXPECT_EQ(in.readByte(), -1);
}

}  // namespace
