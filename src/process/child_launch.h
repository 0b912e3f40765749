// SPDX-License-Identifier: GPL-2.0-or-later
// The child's side of starting a tool: everything the child does between
// fork and exec, and the plan the parent prepares for it before the fork.
//
// The daemon has many threads, and a fork copies only the calling one:
// a lock another thread held at that moment stays locked in the child for
// ever. So the child calls only async-signal-safe functions (no malloc, no
// stdio, no logging): every path, argument and environment vector is built
// by LaunchPlan in the parent, numbers are formatted by hand, and failures
// reach the parent through a close-on-exec report pipe and the exit
// statuses kExitNoDirectory and kExitNoExec.
//
// Every child is forked from one launcher thread that lives as long as the
// process (forkChild), and the child asks for SIGKILL when that thread
// ends (PR_SET_PDEATHSIG): a tool dies with the daemon however the daemon
// ends (a stop, a crash, kill -9), and never because the thread that
// wanted it has ended.
//
// A LaunchPlan belongs to the thread that starts the process and lives
// until the fork has returned in the parent.
#ifndef QVL_PROCESS_CHILD_LAUNCH_H_
#define QVL_PROCESS_CHILD_LAUNCH_H_

#include <string>
#include <vector>

// What the child reports through the report pipe before it exits.
struct LaunchReport {
  enum Stage { kRedirect = 1, kChangeDirectory = 2, kExecute = 3 };
  int stage;
  int error;  // errno
};

class LaunchPlan {
 public:
  // The child could not change into the directory it was given.
  static constexpr int kExitNoDirectory = 129;
  // The program could not be executed (also for a failed redirection).
  static constexpr int kExitNoExec = 128;

  // program: path of the tool; without a slash it is searched in PATH
  // (read now, in the parent). extraEnv: "NAME=value" entries that replace
  // or extend the daemon's environment for the child.
  LaunchPlan(const char* program, char* const* argv, const std::vector<std::string>& extraEnv);

  LaunchPlan(const LaunchPlan&) = delete;
  LaunchPlan& operator=(const LaunchPlan&) = delete;

  // The descriptors that become the child's standard input, output and
  // error, and the descriptors the child closes before it executes.
  void setStandardFds(int in, int out, int err) {
    in_ = in;
    out_ = out;
    err_ = err;
  }
  void addFdToClose(int fd) {
    if (fd > 2) closeFds_.push_back(fd);
  }
  // A descriptor (above 2) the child keeps open under its number: exec
  // does not close it.
  void addFdToKeep(int fd) {
    if (fd > 2) keepFds_.push_back(fd);
  }
  // Null: the child keeps the daemon's working directory.
  void setDirectory(const char* dir) { dir_ = dir; }
  // Records the start-up steps in the file "<dir>/<child pid>" (the
  // directory exists already).
  void setRecordDirectory(const char* dir);
  // The write end of the report pipe, or -1 for none.
  void setReportFd(int fd) { reportFd_ = fd; }

  // In the child, right after fork: asks for the death signal, redirects,
  // changes directory and executes; never returns. Async-signal-safe.
  [[noreturn]] void runChild() const;

 private:
  void record(int fd, char step) const;
  void report(int stage, int error) const;

  std::vector<std::string> programs_;  // candidates of the PATH search, in order
  char* const* argv_;
  std::vector<std::string> envStorage_;
  std::vector<char*> env_;  // empty: the daemon's environment as it stands
  char* const* envp_;
  std::vector<int> closeFds_;
  std::vector<int> keepFds_;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  const char* dir_ = nullptr;
  // "<dir>/" with room for the child's pid; empty: no record.
  std::string recordPath_;
  int reportFd_ = -1;
  // The process the child is forked from: a child that finds another
  // parent the daemon has ended before the death signal was asked for.
  int parent_;
};

// Forks the child of plan from the launcher thread (started at the first
// call, and again in a process forked since) and returns its pid, or -1
// with errno set when fork failed. Any thread; plan runs in the child.
int forkChild(const LaunchPlan& plan);

#endif  // QVL_PROCESS_CHILD_LAUNCH_H_
