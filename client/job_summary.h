// SPDX-License-Identifier: GPL-2.0-or-later
// The one line that ends a job: what was made (the volume, its size, the
// medium, the writer, the time, whether it was verified and carries a
// manifest), or where it failed with the daemon's reason. The job
// commands fill in what they know, the progress model the rest. Pure
// functions.
#pragma once

#include <cstdint>
#include <string>

namespace qvl::client {

class ProgressModel;

struct JobSummary {
  enum class Kind { kBurn, kImage, kBlank, kCopy };
  Kind kind = Kind::kBurn;
  std::string volume;  // empty without one
  std::string medium;  // "CD-R", "DVD", ...; empty when unknown
  double sizeMB = 0;   // MiB written or made, 0 unknown
  int writer = -1;     // from 1, -1 unknown
  std::string writerDescription;
  long long seconds = 0;  // the whole run
  int copies = 1;
  long long tracks = 0;  // audio tracks, 0 for data
  bool verified = false;
  bool manifest = false;
  std::string output;     // the image file
  long long sectors = 0;  // of the image
};

// Completes the commands' facts from the job's model: size, medium,
// writer, verification. startMs and nowMs are of the model's clock.
JobSummary completeSummary(JobSummary facts, const ProgressModel& model, int64_t startMs,
                           int64_t nowMs);

// "Wrote HOLIDAY (612.3 MB) on a CD-R in writer 1 (QVL VCD-RW 1.00) in
// 4:12, verified, with a SHA256SUMS manifest".
std::string summaryText(const JobSummary& s);

// The error of a failed job: where it was when it failed and the
// daemon's reason ("writing HOLIDAY failed while writing at 50%, in
// writer 1 (QVL VCD-RW 1.00), after 0:42: write error"); the reason
// alone when the job had not begun.
std::string failureText(const JobSummary& s, const ProgressModel& model, const std::string& reason);

}  // namespace qvl::client
