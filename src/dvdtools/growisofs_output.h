// SPDX-License-Identifier: GPL-2.0-or-later
// GrowisofsOutput holds the rules by which the output of one growisofs run
// (its own lines and those of the mkisofs it runs, read together) becomes
// the client's progress lines, the writer's state and percent and the
// disc's capacity figures, and by which some lines end the run at once.
//
// One object per run, used by the run's thread (the one that owns the
// writer); it keeps no reference to the line after take returns.
#ifndef QVL_DVDTOOLS_GROWISOFS_OUTPUT_H_
#define QVL_DVDTOOLS_GROWISOFS_OUTPUT_H_

#include "core/string.h"

class Server;
struct DiscInfo;
struct WriterState;

class GrowisofsOutput {
 public:
  // device: the writer's block device path, named by "unable to open".
  GrowisofsOutput(Server& connection, WriterState& writer, const char* device);
  GrowisofsOutput(const GrowisofsOutput&) = delete;
  GrowisofsOutput& operator=(const GrowisofsOutput&) = delete;

  // Applies the rules to one line (forwarding it is the caller's). Throws
  // Exception* "unable to open <device>" when the device cannot be
  // opened, and the line itself when growisofs aborts or refuses to
  // append to a blank disc.
  void take(const char* line);

  // A "writing lead-out" or "closing session" line was seen: the writer
  // is fixating and growisofs may stay silent longer.
  bool inLeadOut() const { return leadOut_; }
  // The text of the last ":-( ", ":-[ " or "FATAL: " line after its
  // marker; empty when there was none.
  const String& errorText() const { return errorText_; }

 private:
  // The mkisofs progress lines: extents written, kilobytes, percentages.
  void takeMkisofsProgress(const char* line);
  // The percentage to show for mkisofs's p: from the baseline of an
  // appended session on (see take).
  double shownPercent(double p);

  Server& connection_;
  WriterState& writer_;
  String device_;
  bool leadOut_ = false;
  String errorText_;
  // After a " -C " line (a further session) the next mkisofs percentage
  // becomes the baseline from which the progress counts anew.
  bool baselinePending_ = false;
  bool baselineSet_ = false;
  double baseline_ = 0;
};

// The error text of a ":-( ", ":-[ " or "FATAL: " line (the text after
// the marker) into errorText; other lines leave it alone.
void rememberErrorText(const char* line, String& errorText);

// The drive's sense of a failed write (":-[ WRITE@LBA=...h failed with
// SK=...h/ASC=...h/ACQ=...h]: text") into disc.sense; other lines leave it
// alone.
void rememberSense(const char* line, DiscInfo& disc);

// The result rule of a growisofs run: 0 is success; otherwise, after the
// level-1 log line, throws Exception* "growisofs [<errorText>]" when the
// tool printed an error, else "growisofs failed", unless endedInLeadOut
// (the run was ended by us in its lead-out: the session is written).
void checkGrowisofsResult(int result, const String& errorText, bool endedInLeadOut);

#endif  // QVL_DVDTOOLS_GROWISOFS_OUTPUT_H_
