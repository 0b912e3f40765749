// SPDX-License-Identifier: GPL-2.0-or-later
// Cdrdao is the Process through which a disc copy with cdrdao runs
// ("copy --on-the-fly" from the master drive to the writer). readLine
// passes every output line through parseLine, which notes a progress line
// ("Wrote N of M MB (Buffer P%)", or "(Buffers P% Q%)" naming the drive's
// buffer too) with its figures and marks the writer's
// DiscInfo when the master's first track is a data track, so that the
// copy is verified only then. The parser sends nothing to the client: the
// copy loop reads its state after each line.
//
// Ownership: the DiscInfo is borrowed (the writer's record, or null) and
// must outlive the object.
//
// Threads: the object belongs to the thread that runs the copy, which owns
// the writer; DiscInfo fields are atomics, so the status pages may read
// them meanwhile.
#ifndef QVL_CDTOOLS_CDRDAO_H_
#define QVL_CDTOOLS_CDRDAO_H_

#include "process/process.h"
#include "writers/writer_state.h"

class Cdrdao : public Process {
 public:
  // Buffer fill of a progress line that tells none (percent).
  static constexpr int kFullBuffer = 100;

  // cdrdao (Config::get()->getToolPath("cdrdao")), no arguments yet.
  // discInfo may be null. Throws what the tool path lookup throws.
  explicit Cdrdao(DiscInfo* discInfo);

  // Process::readLine, then parseLine on the line read. Null at the end.
  const char* readLine(int timeoutSeconds) override;

  // Parses one output line (any length, any bytes). Never throws; usable
  // without a started tool.
  void parseLine(const char* line);

  // 1 when the line parsed last was a progress line, else 0.
  int lineKind() const { return lineKind_; }
  // The figures of the last progress line: megabytes written, megabytes in
  // all, the buffer fill in percent.
  int writtenMB() const { return writtenMB_; }
  int totalMB() const { return totalMB_; }
  int bufferPercent() const { return bufferPercent_; }
  // written x 100 / total of the last progress line, 0 to 100 (100 when
  // the total is 0).
  int percent() const;

 private:
  bool progress(const char* line);
  void firstTrack(const char* line);

  int lineKind_ = 0;
  DiscInfo* discInfo_;  // borrowed, may be null
  int bufferPercent_ = kFullBuffer;
  int writtenMB_ = 0;
  int totalMB_ = 0;
};

#endif  // QVL_CDTOOLS_CDRDAO_H_
