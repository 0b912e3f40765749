// SPDX-License-Identifier: GPL-2.0-or-later
// MkisofsChild runs the mkisofs that growisofs-dummy front-ends, with its
// standard output (the image) on a pipe read by the parent and its standard
// error shared with growisofs-dummy's. Owns the pid and the pipe's read end
// (close-on-exec); the destructor kills a child still running and collects
// it. One thread.
#pragma once

#include <string>
#include <vector>

namespace qvl::sim {

class MkisofsChild {
 public:
  // Starts `args` (args[0] is the program, found on PATH); SimError on failure.
  explicit MkisofsChild(const std::vector<std::string>& args);
  ~MkisofsChild();
  MkisofsChild(const MkisofsChild&) = delete;
  MkisofsChild& operator=(const MkisofsChild&) = delete;

  // Reads up to `size` bytes of the image; 0 at its end.
  long read(char* buffer, long size);
  // Waits (at most 60 seconds, then kills) and returns the exit status,
  // 128 + signal for a killed child.
  int wait();

 private:
  int pid_ = -1;
  int fd_ = -1;
};

// Runs `args` to completion and returns its standard output (bounded wait).
std::string captureOutput(const std::vector<std::string>& args, int& status);

}  // namespace qvl::sim
