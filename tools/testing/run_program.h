// SPDX-License-Identifier: GPL-2.0-or-later
// Running the companion programs from the tests as real child processes:
// runProgram starts one with its own arguments (no shell), collects standard
// output and error and the exit status, and never waits longer than a bound.
// SleepingChild is an idle process to act on. Test-only; single-threaded.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qvl::tools::testing {

// Path of a program built into <build>/bin.
std::string binPath(const std::string& program);

struct RunOptions {
  int uid = -1;                     // run under this user id (from root), -1 = unchanged
  bool create_cancel_file = false;  // leave /tmp/QVLcancel-<pid> for the program before it starts
};

struct RunResult {
  int exit_code = -1;  // -1 when the program did not exit normally
  pid_t pid = -1;
  std::string out;
  std::string err;
};

// A copy of the built program in dir for a test that runs it as another
// user: the build tree may lie where other users cannot enter (a home
// directory of mode 0700), a folder below /tmp can be reached. dir and the
// copy are made 0755; returns the copy's path.
std::string copyForOtherUsers(const std::string& program, const std::string& dir);

// Runs argv[0] with the arguments; fails the test (and kills the program)
// when it does not end within two minutes.
RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// A child that only waits; killed and collected when the object goes.
class SleepingChild {
 public:
  explicit SleepingChild(int uid = -1);
  ~SleepingChild();
  SleepingChild(const SleepingChild&) = delete;
  SleepingChild& operator=(const SleepingChild&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace qvl::tools::testing
