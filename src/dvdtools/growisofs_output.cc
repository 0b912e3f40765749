// SPDX-License-Identifier: GPL-2.0-or-later
#include "dvdtools/growisofs_output.h"

#include <cstdio>
#include <cstring>

#include "core/exception.h"
#include "core/scan_fields.h"
#include "dvdtools/dvd_tool_run.h"
#include "image/mkisofs_line.h"
#include "log/log.h"
#include "protocol/server.h"
#include "writers/writer_state.h"

namespace {

bool startsWith(const char* line, const char* prefix) {
  return strncmp(line, prefix, strlen(prefix)) == 0;
}

}  // namespace

// The offsets 4 and 7 are the marker lengths, trailing space included. Each matching line replaces
// the text before it, so the last error is the one reported.
void rememberErrorText(const char* line, String& errorText) {
  if (startsWith(line, ":-( ") || startsWith(line, ":-[ ")) errorText.assign(line + 4);
  if (startsWith(line, "FATAL: ")) errorText.assign(line + 7);
}

void checkGrowisofsResult(int result, const String& errorText, bool endedInLeadOut) {
  if (result == 0) return;
  Log::get().write(1, EMPTY.append("result of growisofs = ")->append(result));
  // A remembered error text is tested before endedInLeadOut, so it fails even a run that was ended
  // in the lead-out.
  if (errorText.length() > 0) {
    throw new Exception(EMPTY.append("growisofs [")->append(&errorText)->append("]"));
  }
  if (!endedInLeadOut) throw new Exception("growisofs failed");
}

GrowisofsOutput::GrowisofsOutput(Server& connection, WriterState& writer, const char* device)
    : connection_(connection), writer_(writer), device_(device) {}

void rememberSense(const char* line, DiscInfo& disc) {
  unsigned lba = 0;
  int key = 0;
  int code = 0;
  int qualifier = 0;
  int end = 0;
  // %n does not count towards sscanf's result, so 4 means only that the numbers were read. end
  // stays 0 unless the closing "]:" matched too, and line + end is then the text behind it.
  if (sscanf(line, ":-[ WRITE@LBA=%xh failed with SK=%Xh/ASC=%Xh/ACQ=%Xh]:%n", &lba, &key, &code,
             &qualifier, &end) == 4 &&
      end > 0) {
    disc.sense.set(senseText(key, code, qualifier, line + end).c_str());
  }
}

void GrowisofsOutput::take(const char* line) {
  // Tested before the other rules because writeDVD recognises this message by its beginning and
  // runs growisofs again.
  if (startsWith(line, ":-( unable to open64(")) {
    throw new Exception(EMPTY.append("unable to open ")->append(&device_));
  }
  if (startsWith(line, ":-(") && strstr(line + 1, "aborting...") != nullptr) {
    throw new Exception("%s", line);
  }
  rememberErrorText(line, errorText_);
  rememberSense(line, writer_.disc);
  if (strstr(line, "you most likely want to use -Z option") != nullptr) {
    throw new Exception("%s", line);
  }
  DiscInfo& disc = writer_.disc;
  if (strstr(line, "reloading tray") != nullptr) disc.trayReloaded = true;
  // The end of the run: the described lead-out lines, and the real tool's
  // first end-of-run line of every medium ("flushing cache", the only one
  // of a DVD-RW in restricted overwrite) and the DVD-video close of a
  // DVD+-R ("closing disc"). Fixation starts at the first of them.
  bool endOfRun =
      strstr(line, "writing lead-out") != nullptr || strstr(line, "closing session") != nullptr ||
      strstr(line, "closing disc") != nullptr || strstr(line, "flushing cache") != nullptr;
  // leadOut_ latches: later end-of-run lines neither reset the percentage nor repeat the hint.
  // From here on readOutput allows the longer silence.
  if (endOfRun && !leadOut_) {
    leadOut_ = true;
    writer_.percent = 0;
    writer_.state = WriterState::kFixating;
    connection_.sendLine("HINT", "fixating");
  }
  // The second figure is the block where the new session starts. With blocksTotal 2295104 and " -C
  // 0,1024", blocksCurrent becomes 2294080 and the log says 2 MB, as 512 blocks of 2048 bytes make
  // one MB.
  if (const char* at = strstr(line, " -C ")) {
    int figures[2];
    if (scanFields(at, " -C %d,%d", figures, 2) == 2) {
      int next = figures[1];
      disc.blocksCurrent = disc.blocksTotal - next;
      baselinePending_ = true;
      baselineSet_ = false;
      Log::get().write(2, EMPTY.append(next / 512)->append(" MB already in use"));
    }
  }
  long long done = 0, percent = 0;
  // done is in bytes: 1048576 is 512 blocks, which leaves 2294592 of 2295104. Only lines without
  // byte progress are tried as mkisofs output.
  if (scanByteProgress(line, &done, &percent)) {
    sendPercentDone(connection_, static_cast<double>(percent));
    writer_.percent = static_cast<int>(percent);
    disc.blocksRemaining = static_cast<int>(disc.blocksTotal - done / 2048);
  } else {
    takeMkisofsProgress(line);
  }
}

void GrowisofsOutput::takeMkisofsProgress(const char* line) {
  MkisofsLine progress = parseMkisofsLine(line);
  DiscInfo& disc = writer_.disc;
  // A negative figure means the line did not carry it. An extent is 2 KB, so 1024 extents give an
  // imageKB of 2048, logged as 2 MB.
  if (progress.extentsWritten >= 0) {
    disc.imageKB = static_cast<int>(2 * progress.extentsWritten);
    disc.blocksRemaining = static_cast<int>(disc.blocksTotal - progress.extentsWritten);
    connection_.sendLine("HINT", "percentDone 100");
    Log::get().write(
        2, EMPTY.append("mkisofs extentsWritten = ")->append(disc.imageKB / 1024)->append(" MB"));
  } else if (progress.kbytes >= 0) {
    connection_.sendLine("HINT", "KByte %ld", progress.kbytes);
  } else if (progress.hasPercent) {
    double shown = shownPercent(progress.percent);
    sendPercentDone(connection_, shown);
    writer_.percent = static_cast<int>(shown);
  }
}

// The first percentage after a " -C " line becomes the baseline and shows as 0. With a baseline of
// 20, a later 60 shows as 40 * 100 / 80 = 50. A baseline of 100 or more would make the divisor
// zero or negative, so p is then returned as it is.
double GrowisofsOutput::shownPercent(double p) {
  if (baselinePending_) {
    baselinePending_ = false;
    baselineSet_ = true;
    baseline_ = p;
  }
  if (!baselineSet_ || baseline_ >= 100) return p;
  return (p - baseline_) * 100 / (100 - baseline_);
}
