// SPDX-License-Identifier: GPL-2.0-or-later
// A Renderer shows one run's progress to the person or script waiting:
// on a terminal one progress bar per stage that is redrawn in place, with
// the daemon's requests and the stages as lasting lines; plain lines when
// the output is not a terminal; one JSON object per event with --json.
// The caller feeds it the upload figures, the job's events and a tick
// several times a second, each with the time of a monotonic clock in
// milliseconds. Output goes to the write function given. Single-threaded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "job_event.h"
#include "job_summary.h"
#include "progress_model.h"

namespace qvl::client {

using OutputFunction = std::function<void(const std::string&)>;

struct RenderSettings {
  enum class Style { kTerminal, kPlain, kJson };
  Style style = Style::kPlain;
  int width = 80;        // terminal columns
  bool verbose = false;  // tool output and the daemon's other lines too
};

class Renderer {
 public:
  virtual ~Renderer() = default;

  void uploadStarted(long long bytes, long long files, int64_t nowMs);
  void uploadProgress(long long bytes, const std::string& file, int64_t nowMs);
  void uploadDone(int64_t nowMs);
  void event(const JobEvent& e, int64_t nowMs);
  void downloaded(long long bytes, int64_t nowMs);
  void tick(int64_t nowMs) { onTick(nowMs); }
  // A message of the client itself ("cancelling ...").
  void note(const std::string& text, int64_t nowMs) { onNote(text, nowMs); }
  // The line that ends a job that succeeded.
  void summary(const JobSummary& s, int64_t nowMs) { onSummary(summaryText(s), s, nowMs); }
  // Ends the output: a bar still shown is finished off.
  void close() { onClose(); }

  const ProgressModel& model() const { return model_; }
  ProgressModel& model() { return model_; }
  // The model as it was before the last event.
  const ProgressModel& previous() const { return previous_; }

 protected:
  virtual void onUploadStarted(int64_t nowMs) = 0;
  virtual void onUploadProgress(const std::string& file, int64_t nowMs) = 0;
  virtual void onUploadDone(int64_t nowMs) = 0;
  virtual void onEvent(const JobEvent& e, bool stageChanged, int64_t nowMs) = 0;
  virtual void onDownloaded(bool started, int64_t nowMs) = 0;
  virtual void onTick(int64_t nowMs) = 0;
  virtual void onNote(const std::string& text, int64_t nowMs) = 0;
  virtual void onSummary(const std::string& text, const JobSummary& s, int64_t nowMs) = 0;
  virtual void onClose() = 0;

  ProgressModel model_;
  ProgressModel previous_;
  int64_t uploadStartMs_ = 0;
};

std::unique_ptr<Renderer> makeRenderer(const RenderSettings& settings, OutputFunction out);

// "0:42", "12:05", "1:02:03".
std::string formatDuration(long long seconds);
// "612.3 MB" for MiB figures; "1.2 GB" from 1024 MiB on, "2.9 KB" below
// one MiB, "6 bytes" below one KiB.
std::string formatMB(double mb);
// The figure mb in the unit formatMB gives total, without the unit:
// the done part of "2.1/6.0 KB".
std::string formatMBOf(double mb, double total);

}  // namespace qvl::client
