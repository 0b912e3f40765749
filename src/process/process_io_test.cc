// The non-blocking pipe helpers, driven the way the audio decoders drive a
// decoder: never block on writing, take what the tool has produced.
#include <errno.h>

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
