// SPDX-License-Identifier: GPL-2.0-or-later
// JsonRenderer writes one JSON object per line for scripts: each event of
// the job with its figures, upload progress at most ten times a second,
// and the client's own notes. Every object has an "event" member; the
// man page lists them.
#pragma once

#include "renderer.h"

namespace qvl::client {

class JsonRenderer : public Renderer {
 public:
  JsonRenderer(bool verbose, OutputFunction out);

 protected:
  void onUploadStarted(int64_t nowMs) override;
  void onUploadProgress(const std::string& file, int64_t nowMs) override;
  void onUploadDone(int64_t nowMs) override;
  void onEvent(const JobEvent& e, bool stageChanged, int64_t nowMs) override;
  void onDownloaded(bool started, int64_t nowMs) override;
  void onTick(int64_t) override {}
  void onNote(const std::string& text, int64_t nowMs) override;
  void onSummary(const std::string& text, const JobSummary& s, int64_t nowMs) override;
  void onClose() override {}

 private:
  void emit(const class JsonObject& object);
  void progress(const char* event, int64_t nowMs);

  bool verbose_;
  OutputFunction out_;
  int64_t lastProgressMs_ = -1000000;
};

}  // namespace qvl::client
