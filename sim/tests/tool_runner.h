// SPDX-License-Identifier: GPL-2.0-or-later
// Test support for the virtual drive tools: a fixture with its own empty
// drive set (a temporary $QVL_VDRIVES, pace 0) and helpers that run the real
// programs of <build>/bin as child processes and collect their output, with
// a bounded wait. One test thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace qvl::sim {

struct RunResult {
  int status = -1;  // exit status, 128 + signal when killed
  std::string out;  // standard output
  std::string err;  // standard error
  std::string all() const { return out + err; }
};

// A started tool whose output the test reads itself; killed and collected
// by the destructor.
class StartedTool {
 public:
  StartedTool(pid_t pid, int outFd) : pid_(pid), fd_(outFd) {}
  ~StartedTool();
  StartedTool(const StartedTool&) = delete;
  StartedTool& operator=(const StartedTool&) = delete;
  // What the tool wrote within `ms` milliseconds.
  std::string readFor(int ms) { return readUntil("", ms); }
  // What the tool wrote until its output holds `text` (non-empty), at most
  // `ms` milliseconds.
  std::string readUntil(const std::string& text, int ms);
  // Sends SIGKILL and returns the decoded status (128 + 9).
  int kill();
  // Sends `signal` and waits (bounded) until the tool has ended, without
  // collecting it: its pid stays until the destructor. Whether it ended.
  bool endUncollected(int signal);

 private:
  pid_t pid_;
  int fd_;
};

class SimTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the program `args[0]` of the build's bin folder (or an absolute
  // path) with `args`; standard input from `stdinFile` when given.
  RunResult run(const std::vector<std::string>& args, const std::string& stdinFile = "");
  // Starts it with standard output and error on one pipe.
  std::unique_ptr<StartedTool> start(const std::vector<std::string>& args);

  // Folder inside the test's temporary folder (created).
  std::string path(const std::string& name) const { return root_ + "/" + name; }
  void writeFile(const std::string& path, const std::string& text);
  std::string readFile(const std::string& path);
  // A directory of a few files and an ISO image made of it by genisoimage.
  std::string makeTree(const std::string& name, const std::vector<std::string>& files);
  std::string makeImage(const std::string& tree, const std::string& name);
  // Adds a drive ("--cd" or "--dvd") and returns its number as text.
  std::string createDrive(const std::string& kind = "--cd");
  void insert(const std::string& drive, const std::string& medium);
  std::string discFile(const std::string& drive);

  std::string root_;
};

// Whether `text` holds a line that contains `part`.
bool hasLine(const std::string& text, const std::string& part);
// Lines of `text`, split at newlines and carriage returns.
std::vector<std::string> linesOf(const std::string& text);

}  // namespace qvl::sim
