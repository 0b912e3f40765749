// SPDX-License-Identifier: GPL-2.0-or-later
// Cdrecord is the Process through which every run of cdrecord goes:
// writing, blanking, copying and the medium inquiries (-inq, -atip,
// -msinfo, -toc). The constructor adds the drive's "dev=" argument;
// readLine passes every output line through parseLine, which records what
// the line tells in the object (the per-command SCSI error records,
// progress figures, flags) and in the writer's DiscInfo, and throws for
// the lines that end a run. The parser sends nothing to the client: the
// writing loops read its state after each line.
//
// Ownership: the DiscInfo is borrowed (the writer's record, or null for
// inquiries that keep no results) and must outlive the object. Error texts
// returned are owned by the object and valid until its next parsed line.
//
// Threads: the object belongs to the thread that runs the tool, which is
// the thread that owns the writer; DiscInfo fields are atomics, so the
// status pages may read them meanwhile.
#ifndef QVL_CDTOOLS_CDRECORD_H_
#define QVL_CDTOOLS_CDRECORD_H_

#include <memory>
#include <string>

#include "core/string.h"
#include "process/process.h"
#include "writers/writer_state.h"

class Cdrecord : public Process {
 public:
  // Operation codes of the SCSI error records.
  static constexpr int kCommandCount = 256;
  // Characters kept of a command's error text.
  static constexpr int kErrorTextLength = 44;
  // Operation code of TEST UNIT READY, whose record the medium queries read.
  static constexpr int kTestUnitReady = 0;

  // cdrecord (Config::get()->getToolPath("cdrecord")) with "dev=" and the
  // device of writer writerIndex. discInfo may be null. Throws "no writer
  // <index>" for an index not in use, and what the tool path lookup throws.
  Cdrecord(int writerIndex, DiscInfo* discInfo);

  // Process::readLine, then parseLine on the line read. Null at the end.
  const char* readLine(int timeoutSeconds) override;

  // Parses one output line (any length, any bytes) by the patterns of the
  // tool's output, the described forms and those of the real tool.
  // Throws Exception* "can't read first writable address" (also for the
  // real tool's "Cannot get next writable address" of a closed disc),
  // "may not fit", "restartWithoutMulti" (after terminate()), "Hardware
  // error. Try again!" or "Trying to use high speed medium on low speed
  // writer.". Usable without a started tool.
  void parseLine(const char* line);

  // Whether a run's error message (firstErrorText) tells a medium the
  // tool cannot write, which the caller reports as "Invalid medium!": "perhaps
  // a DVD+RW", or the real tool's sense text "cannot write medium -
  // incompatible format". Null is none.
  static bool isInvalidMediumText(const char* message);

  // The error text of the first command that reported sense data; when
  // there is none (or it has no text), "may not fit" when the data did not
  // fit and overburning is off, else null.
  const char* firstErrorText() const;
  // The error text of the latest command that reported sense data, or null.
  const char* lastErrorText() const;
  // The message of a run that ended with a non-zero result: firstErrorText;
  // without one, the reason the tool printed in its first error line (its
  // name, ": " and the text; warnings and its buffer figures are none);
  // else "unknown cdrecord error". Never null.
  const char* failureText() const;
  // doneMB: megabytes of finished tracks plus the track in progress;
  // totalMB: the sum of the announced track sizes, and never below doneMB.
  void getProgress(int& doneMB, int& totalMB) const;

  // The medium queries, on the record of TEST UNIT READY.
  // It finished without sense data at least once.
  bool unitReady() const { return commands_[kTestUnitReady].successCount > 0; }
  // Sense 0x04/0x01: the drive is becoming ready.
  bool becomingReady() const;
  // Sense code 0x3A: no medium.
  bool mediumNotPresent() const { return commands_[kTestUnitReady].senseCode == 0x3A; }
  bool trayClosed() const { return trayOpen_ == 0; }
  bool noMediumTrayOpen() const { return noMedium_ && trayOpen_ == 1; }

  // Kind of the line parsed last: 0 other, 1 capacity line, 2 track
  // progress line.
  int lineKind() const { return lineKind_; }
  // Estimated duration of the fixation (seconds).
  int fixationSeconds() const { return fixationSeconds_; }
  // Fill level of the tool's FIFO from the last progress line (percent).
  int fifoPercent() const { return fifoPercent_; }
  // Overburning is on: "may not fit" no longer stops the run.
  void setOverburn(bool on) { overburn_ = on; }

 private:
  // What cdrecord told of one SCSI command.
  struct CommandRecord {
    int senseKey = -1;  // -1: never traced
    int senseCode = 0;
    int senseQual = 0;
    std::unique_ptr<String> errorText;  // made on first use
    int successCount = 0;               // finished without sense data
  };

  // The scanned patterns in their order (parseLine has all of them); each
  // returns true when it decides the line.
  bool capacity(const char* line);
  bool commandBlock(const char* line);
  bool commandFinished(const char* line);
  bool sectorSize(const char* line);
  bool manufacturerIndex(const char* line);
  // "Manufacturer: TEXT" of the ATIP: the disc's maker.
  bool manufacturer(const char* line);
  bool modeSense(const char* line);
  bool senseCode(const char* line);
  bool senseKeyLine(const char* line);
  bool startingToWrite(const char* line);
  // A track announcement or track progress line.
  struct TrackLine {
    bool announcement = false;
    int track = 0;
    int size = 0;  // the announced size, or the track's size of a progress line
    int written = 0;
    int fifo = 100;
  };
  static bool scanTrackLine(const char* line, TrackLine& t);
  void applyTrackLine(const TrackLine& t);
  // "Last chance to quit": throws when the data does not fit or the
  // session has to be written closed.
  void lastChance();
  // Keeps line's text as the tool's reason when it is one of its error
  // lines.
  void toolReason(const char* line);
  static bool validOp(int op) { return op >= 0 && op < kCommandCount; }
  // The record's text, or null when it has none or it is empty.
  const char* errorTextOf(int op) const;

  CommandRecord commands_[kCommandCount];
  int firstErrorOp_ = -1;
  int currentOp_ = -1;
  int lastErrorOp_ = -1;
  int senseKey_ = 0;
  int senseCode_ = 0;
  int senseQual_ = 0;
  bool mayNotFit_ = false;
  bool noMedium_ = false;
  int trayOpen_ = -1;  // -1 unknown, 0 closed, 1 open
  int lineKind_ = 0;
  DiscInfo* discInfo_;  // borrowed, may be null
  int fifoPercent_ = 0;
  int completedMB_ = 0;
  int currentTrackMB_ = 0;
  int totalMB_ = 0;
  int lastCompletedTrack_ = -1;  // a finished track's last line may come twice
  bool overburn_ = false;
  int fixationSeconds_ = 150;
  // The names the tool's error lines begin with, and the first reason.
  std::string programPath_;
  std::string programName_;
  std::string toolReason_;
};

#endif  // QVL_CDTOOLS_CDRECORD_H_
