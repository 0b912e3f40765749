// SPDX-License-Identifier: GPL-2.0-or-later
// JobRunner follows one job command (burnSession, createImage, blank,
// burnCopy) from the command line to its final reply: every line becomes a
// JobEvent for the renderer, image sectors go to the ImageFile, and a tick
// is given four times a second while the daemon is silent (it says nothing
// while it waits for a disc). Ctrl-C sends "cancel" once and then waits at
// most cancelWaitMs for the final reply; a second Ctrl-C stops waiting.
// The waits of a job have no bound of their own otherwise: the daemon
// bounds them (reservation time, tool time-outs) and the connection's
// keep-alive finds a daemon machine that is gone. Single-threaded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "daemon_session.h"
#include "renderer.h"

namespace qvl::client {

class ImageFile;
class InterruptWatch;

struct JobOutcome {
  bool ok = false;
  std::string text;        // the final reply's text
  bool cancelled = false;  // Ctrl-C was pressed
};

class JobRunner {
 public:
  JobRunner(DaemonSession& session, Renderer& renderer, InterruptWatch* interrupt,
            std::function<int64_t()> clock, int cancelWaitMs);

  // Sends the command of words and follows it. image receives the sectors
  // of createImage (null for other jobs). Throws ConnectionError when the
  // line is lost, InterruptedError when Ctrl-C is pressed again or the
  // cancel is not answered in time.
  JobOutcome run(const std::vector<std::string>& words, ImageFile* image = nullptr);

 private:
  // Handles the lines buffered; true when the final reply was among them.
  bool drainLines(JobOutcome* outcome, ImageFile* image);
  void cancel(JobOutcome* outcome);

  DaemonSession& session_;
  Renderer& renderer_;
  InterruptWatch* interrupt_;
  std::function<int64_t()> clock_;
  int cancelWaitMs_;
  int64_t cancelDeadline_ = -1;
};

}  // namespace qvl::client
