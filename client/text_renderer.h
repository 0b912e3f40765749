// SPDX-License-Identifier: GPL-2.0-or-later
// TextRenderer writes the progress for people: on a terminal a status line
// with a bar that is redrawn in place (at most ten times a second) and
// lasting lines for the daemon's requests and the finished stages; without
// a terminal plain lines, a progress line at each tenth of a stage.
#pragma once

#include <map>
#include <string>

#include "renderer.h"

namespace qvl::client {

class TextRenderer : public Renderer {
 public:
  TextRenderer(bool terminal, int width, bool verbose, OutputFunction out);

 protected:
  void onUploadStarted(int64_t nowMs) override;
  void onUploadProgress(const std::string& file, int64_t nowMs) override;
  void onUploadDone(int64_t nowMs) override;
  void onEvent(const JobEvent& e, bool stageChanged, int64_t nowMs) override;
  void onDownloaded(bool started, int64_t nowMs) override;
  void onTick(int64_t nowMs) override;
  void onNote(const std::string& text, int64_t nowMs) override;
  void onSummary(const std::string& text, const JobSummary& summary, int64_t nowMs) override;
  void onClose() override;

 private:
  // A lasting line; the status line is drawn again below it.
  void lasting(const std::string& line, int64_t nowMs);
  // The status line now; force skips the ten-a-second limit.
  void update(int64_t nowMs, bool force);
  // At a change of stage: the ended stage's line stays (see endedLine).
  void finishStage(int64_t nowMs);
  // The current stage has ended before the next begins: its ended line
  // stays now, and not again at the change.
  void keepEndedLine(int64_t nowMs);
  void printWriterChanges();

  bool terminal_;
  int width_;
  bool verbose_;
  OutputFunction out_;
  bool shown_ = false;     // a status line is on the screen
  std::string shownText_;  // what it says
  std::string keptText_;   // the status line left standing last
  int64_t lastDrawMs_ = -1000000;
  int lastTenth_ = -1;  // plain: the last tenth printed of the stage
  long long lastRank_ = -1;
  bool inRequest_ = false;                     // the last event was a line of a request
  bool failed_ = false;                        // the job's final reply was ERR
  bool stageKept_ = false;                     // the stage's ended line stands already
  std::map<int, std::string> printedWriters_;  // plain: writer states printed
};

}  // namespace qvl::client
