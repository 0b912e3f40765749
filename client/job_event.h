// SPDX-License-Identifier: GPL-2.0-or-later
// JobEvent is one line of a running job read for what it means to the
// person waiting: a place in the queue, a writer's state, a request to
// insert a disc, a new stage, the figures of the writing progress, a
// refused medium, a tool's output line, the final reply. The progress
// renderers and the job loop work on these. Pure functions.
#pragma once

#include <string>

#include "protocol_text.h"

namespace qvl::client {

struct JobEvent {
  enum class Kind {
    kRank,           // number: jobs ahead in the writer queue
    kWriterStatus,   // writer (from 1), text (description), state, number (percent, -1)
    kInsertDisc,     // text: what the daemon asks the person at the writer to do
    kStage,          // text: "writer reserved", "CD detected", "making image", ...
    kCapacity,       // total, used, free: kilobytes of the disc
    kTrackProgress,  // done, total: megabytes written of the track
    kPercent,        // percent: progress of the current stage
    kImageKBytes,    // number: kilobytes of image made so far
    kMediumRefused,  // number (the reply code 901, 902, 904, 905), text
    kToolOutput,     // state (the tool's tag), text
    kSector,         // number: an image sector follows (2048 raw bytes)
    kPlaceholder,    // number (size in bytes), text (the placeholder's name)
    kMessage,        // text: any other HINT or INFO line
    kOk,             // text
    kErr,            // text
  };
  Kind kind = Kind::kMessage;
  std::string text;
  std::string state;
  long long number = 0;
  long long total = 0, used = 0, free = 0;
  long long done = 0;
  double percent = 0;
  int writer = -1;  // the writer the line is about, -1 when unknown
};

// Reads a line of a running job.
JobEvent jobEventOf(const ReplyLine& line);

// The stage words the daemon sends as HINT lines.
bool isStageText(const std::string& text);

}  // namespace qvl::client
