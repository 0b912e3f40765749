// SPDX-License-Identifier: GPL-2.0-or-later
// ProgressModel follows one job from its events and works out what the
// person waiting wants to know: the stage, its percentage, megabytes done
// of the total, the speed and the time left, the place in the queue, the
// writers' states and what the daemon asked for. The renderers read it.
// Times are milliseconds of a monotonic clock passed in by the caller, so
// that recorded lines replay the same way. Single-threaded.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "job_event.h"

namespace qvl::client {

class ProgressModel {
 public:
  enum class Stage {
    kStarting,
    kUploading,
    kQueued,       // waiting for a writer
    kWaitingDisc,  // writer reserved, waiting for a usable disc
    kPreparing,    // a disc is in; the daemon looks at it
    kBlanking,
    kFormatting,  // a blank DVD+RW or DVD-RW is formatted first
    kImaging,     // the daemon builds the image
    kWriting,
    kFixating,
    kVerifying,
    kDownloading,  // image sectors arrive
    kDone,
  };

  // The stage's name as shown ("Writing") and its word in the JSON events
  // ("writing").
  static const char* stageName(Stage stage);
  static const char* stageWord(Stage stage);

  void uploadStarted(long long totalBytes, long long files, int64_t nowMs);
  void uploadProgress(long long bytesDone, int64_t nowMs);
  // Applies the event; true when the stage changed.
  bool apply(const JobEvent& event, int64_t nowMs);
  // Counts image bytes received.
  void downloaded(long long bytes, int64_t nowMs);

  Stage stage() const { return stage_; }
  // The stage's progress 0..100, or -1 when nothing is known.
  double percent() const { return percent_; }
  // Megabytes (MiB) done and in all for the stage; total 0 when unknown.
  double doneMB() const { return doneMB_; }
  double totalMB() const { return totalMB_; }
  // MiB per second over the last seconds; 0 when unknown.
  double speedMBs() const;
  // Writing speed as a multiple of the medium's single speed; 0 unknown.
  double speedFactor() const;
  // Seconds left of the stage at nowMs; -1 when unknown.
  int secondsLeft(int64_t nowMs) const;
  // Milliseconds since the stage began.
  int64_t stageMs(int64_t nowMs) const { return nowMs - stageStartMs_; }

  // Whether anything of the stage's progress is known: a percentage or
  // megabytes. An image made on the fly shows none while it is imaging.
  bool hasFigures() const { return percent_ >= 0 || doneMB_ > 0 || totalMB_ > 0; }
  // The stage that was under way when the job ended (kDone), its
  // percentage then (-1 unknown) and how long it had taken.
  Stage endedStage() const { return endedStage_; }
  double endedPercent() const { return endedPercent_; }

  // What the daemon's request for a disc said: the writer it reserved
  // (its number and description) and for how many minutes; -1 and empty
  // when it did not say.
  int reservationMinutes() const { return reservationMinutes_; }
  const std::string& writerDescription() const { return writerDescription_; }
  // The writing tool ran ("cdrecord started" or "growisofs started").
  bool wrote() const { return wrote_; }
  // The disc was read back and compared.
  bool verified() const { return verified_; }
  // The disc's capacity in kilobytes, -1 unknown.
  long long capacityKB() const { return capacityKB_; }
  // The megabytes of the upload (0 without one) and the most the writing
  // tool reported in one total.
  double uploadMB() const;
  double writtenMB() const { return writtenMB_; }

  long long rank() const { return rank_; }  // jobs ahead, -1 before the first rank
  long long files() const { return files_; }
  // The writers' states by number (from 1): "writing 45%" and the
  // description.
  struct Writer {
    std::string description;
    std::string state;
    int percent = -1;
  };
  const std::map<int, Writer>& writers() const { return writers_; }
  int writer() const { return writer_; }  // the job's writer, -1 unknown
  bool dvd() const { return dvd_; }
  void setDvd(bool dvd) { dvd_ = dvd; }
  // The job's medium ("CD-R", "DVD+RW", "BD-R", ...): DVDs and Blu-ray
  // discs are written by the DVD tool, and a Blu-ray disc's single speed
  // is its own.
  void setMedium(const std::string& medium);
  // An image download: the daemon names the writing job's first stages
  // ("writer reserved", "CD detected") though it holds no writer, and
  // they are passed over.
  void setImageOnly(bool imageOnly) { imageOnly_ = imageOnly; }

 private:
  void enter(Stage stage, int64_t nowMs);
  void sample(double mb, int64_t nowMs);
  void readRequest(const std::string& text);

  Stage stage_ = Stage::kStarting;
  int64_t stageStartMs_ = 0;
  double percent_ = -1;
  double doneMB_ = 0;
  double totalMB_ = 0;
  long long rank_ = -1;
  long long files_ = 0;
  long long uploadTotal_ = 0;
  long long downloadedBytes_ = 0;
  int writer_ = -1;
  bool dvd_ = false;
  bool bd_ = false;
  bool imageOnly_ = false;
  Stage endedStage_ = Stage::kStarting;
  double endedPercent_ = -1;
  int reservationMinutes_ = -1;
  std::string writerDescription_;
  bool wrote_ = false;
  bool verified_ = false;
  long long capacityKB_ = -1;
  double writtenMB_ = 0;
  std::map<int, Writer> writers_;
  struct Sample {
    int64_t ms;
    double mb;
  };
  std::deque<Sample> samples_;  // of the current stage, the last seconds
};

}  // namespace qvl::client
