// SPDX-License-Identifier: GPL-2.0-or-later
// Disc is the model of the medium in a drive: its kind, its capacity and the
// tracks written on it, grouped in sessions, with the layout rules of the
// medium (lead-in, lead-out and pregaps between sessions on a CD, bordered
// sessions on a write-once DVD, one growing session on a rewritable DVD).
// The data of the tracks lives in the disc's files (DiscFile); Disc only
// knows where it is. Value type, owned by the DriveRecord that holds it.
#pragma once

#include <string>
#include <vector>

#include "lib/medium.h"

namespace qvl::sim {

struct Track {
  int number = 0;   // from 1
  int session = 0;  // from 1
  long start = 0;   // first block
  long blocks = 0;  // length in blocks
  bool audio = false;
};

class Disc {
 public:
  Disc() = default;
  Disc(MediumType type, long capacityBlocks, int serial)
      : type_(type), capacity_(capacityBlocks), serial_(serial) {}

  MediumType type() const { return type_; }
  const MediumInfo& info() const { return mediumInfo(type_); }
  long capacity() const { return capacity_; }
  int serial() const { return serial_; }
  const std::vector<Track>& tracks() const { return tracks_; }

  bool blank() const { return tracks_.empty(); }
  // No further session may be added (written without -multi, or damaged).
  bool closed() const { return closed_; }
  bool damaged() const { return damaged_; }
  bool formatted() const { return formatted_; }
  // A BD-R in random recording mode (RRM) rather than sequential.
  bool randomRecording() const { return randomRecording_; }
  // The profile text of the media info: the medium's, "42h, BD-R RRM" for
  // a BD-R in random recording.
  const char* profile() const;
  // Written in place as one growing session: a rewritable DVD, a BD-RE,
  // and a BD-R pre-formatted for pseudo-overwrite (a BD-R left unformatted
  // is written in sequential sessions).
  bool overwritable() const;
  int sessions() const { return tracks_.empty() ? 0 : tracks_.back().session; }
  long bytesWritten() const { return bytesWritten_; }

  // First block of the next session's first track (0 on a blank disc).
  long nextWritable() const;
  // First block of the last session's first track (0 on a blank disc).
  long lastSessionStart() const;
  // First block after the last track (the lead-out start of the TOC).
  long leadOut() const;
  // Free blocks from the next writable address to the end of the disc.
  long freeBlocks() const;

  // Records a new session made of `tracks` (starts and numbers are set here,
  // lengths given). TAO tracks get 2 run-out blocks and a 150-block pregap
  // before each further track; DAO tracks follow each other directly.
  void addSession(std::vector<Track> tracks, bool tao, bool leaveOpen, long bytes);
  // Where the tracks of the next session will start (same rules as above).
  std::vector<long> plannedStarts(const std::vector<long>& blocks, bool tao) const;

  void markDamaged() {
    damaged_ = true;
    closed_ = true;
  }
  void setFormatted(bool formatted) { formatted_ = formatted; }
  void setRandomRecording(bool random) { randomRecording_ = random; }
  // The manufacturer the disc reports: its own, else its medium's default.
  std::string maker() const { return maker_.empty() ? info().maker : maker_; }
  // Gives the disc a manufacturer of its own ("" for the default); the
  // caller has checked it with validMaker.
  void setMaker(const std::string& maker) { maker_ = maker; }
  // Blanking: "all"/"fast" empty the disc, "session" removes the last session.
  void blankAll();
  void blankLastSession();
  // Text form used in the drive file (see DriveRecord) and its parser.
  std::string describe() const;
  void parseLine(const std::string& key, const std::string& value);

 private:
  MediumType type_ = MediumType::CdR;
  long capacity_ = 0;
  int serial_ = 0;
  std::vector<Track> tracks_;
  bool closed_ = false;
  bool damaged_ = false;
  bool formatted_ = false;
  bool randomRecording_ = false;
  std::string maker_;  // "": the medium's default
  long bytesWritten_ = 0;
  long next_ = 0;  // next writable block, kept for appendable discs
};

}  // namespace qvl::sim
