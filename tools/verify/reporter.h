// SPDX-License-Identifier: GPL-2.0-or-later
// Reporter writes the verify programs' output lines on standard output, the
// lines the daemon reads: "N MB, M" progress (megabytes compared, megabytes
// in all), one "error: ..." line per difference, and it looks for the cancel
// file "/tmp/QVLcancel-" + pid, which the daemon leaves when it may not signal
// this program. Single-threaded; one per run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qvl::tools {

class Reporter {
 public:
  // `out` is the stream the lines go to (standard output in the programs).
  explicit Reporter(std::FILE* out);

  // Sets the amount to compare in all and prints the first progress line.
  void start(uint64_t total_bytes);
  // Counts compared bytes; prints a progress line for each new megabyte.
  void advance(uint64_t bytes);
  // Prints the last progress line, the total compared, once all is done.
  void finish();
  // Prints "error: " and the text, and counts it.
  void error(const std::string& text);
  // Prints text (one line, not an error) as it is.
  void note(const std::string& text);
  int errors() const { return errors_; }
  uint64_t doneBytes() const { return done_bytes_; }

  // Throws Cancelled when the cancel file exists; removes it first, as the
  // request has then been seen.
  void checkCancel() const;
  // Removes the cancel file if it is there.
  void removeCancelFile() const;

 private:
  void printProgress();

  std::FILE* out_;
  std::string cancel_path_;
  uint64_t total_mb_ = 0;
  uint64_t done_bytes_ = 0;
  uint64_t printed_mb_ = 0;
  int errors_ = 0;
};

}  // namespace qvl::tools
