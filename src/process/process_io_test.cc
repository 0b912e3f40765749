// SPDX-License-Identifier: GPL-2.0-or-later
// The non-blocking pipe helpers, driven the way the audio decoders drive a
// decoder: never block on writing, take what the tool has produced.
#include <errno.h>
#include <unistd.h>

#include <string>

#include "process/process.h"
#include "process/process_test_support.h"

namespace {

class ProcessIoTest : public ProcessTest {};

TEST_F(ProcessIoTest, PumpsMoreThanAPipeHoldsThroughATool) {
  std::string input;
  for (int i = 0; input.size() < (1 << 20); i++) input += std::to_string(i) + "\n";
  Process p("/bin/cat");
  p.start(nullptr, true);
  std::string output;
  size_t written = 0;
  char buffer[4096];
  for (;;) {
    ASSERT_GT(p.waitIo(10000), 0);
    if (written < input.size()) {
      ssize_t n = p.writeStdin(input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      ASSERT_TRUE(n > 0 || errno == EAGAIN);
      if (written == input.size()) p.closeStdin();
    }
    ssize_t n = p.readStdout(buffer, sizeof buffer);
    if (n == 0) break;
    if (n > 0) output.append(buffer, static_cast<size_t>(n));
    ASSERT_TRUE(n > 0 || errno == EAGAIN);
  }
  EXPECT_EQ(output.size(), input.size());
  EXPECT_TRUE(output == input);
  EXPECT_EQ(p.writeStdin("x", 1), -1);  // closed
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(p.getResult(), 0);
}

}  // namespace

namespace {

// A tool that is gone (or was never there) takes no input: the write fails
// with EPIPE and no SIGPIPE reaches the daemon, whatever its handlers.
TEST_F(ProcessIoTest, WritingToAGoneToolGivesEpipe) {
  Process p("/nonexistent/tool");
  p.start(nullptr, false);
  while (p.readLine(5) != nullptr) {
  }
  char data[4096] = {};
  ssize_t n = 0;
  int err = 0;
  // Until the child has fully gone its end may still take (or refuse with
  // EAGAIN) a few blocks.
  for (int i = 0; i < 2000 && err != EPIPE; i++) {
    n = p.writeStdin(data, sizeof data);
    err = n < 0 ? errno : 0;
    if (err == EAGAIN) usleep(1000);
  }
  EXPECT_EQ(n, -1);
  EXPECT_EQ(err, EPIPE);
  EXPECT_EQ(p.getResult(), 128);
}

}  // namespace
