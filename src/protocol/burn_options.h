// SPDX-License-Identifier: GPL-2.0-or-later
// BurnOptions is the connection's record of the disc to make. The option
// commands fill it, the engine reads it while a job runs, and the job
// steering words change a few fields during a job.
//
// Flags are ints holding 0 or 1. Keys and the volume identifier keep at
// most kMaxKeyLength characters (assignCut). The texts a client gives go
// onto the medium and into the line-based job records, so control
// characters (which the argument encodings can produce) are stored as "_".
//
// Owned by its connection and used by the connection's thread; worker
// threads of a parallel copy read it while the connection thread waits
// for them. Nobody changes it during a job except the steering words,
// which only the connection thread handles: the fields they change are
// reached through the steering accessors below while a job runs.
#ifndef QVL_PROTOCOL_BURN_OPTIONS_H_
#define QVL_PROTOCOL_BURN_OPTIONS_H_

#include <mutex>

#include "core/string.h"

class BurnOptions {
 public:
  // Keys and the volume identifier keep at most this many characters.
  static constexpr int kMaxKeyLength = 32;

  BurnOptions() { reset(); }
  BurnOptions(const BurnOptions&) = delete;
  BurnOptions& operator=(const BurnOptions&) = delete;

  // Every field to its default except protocolVersion and infFiles.
  // closeCD, joliet and rockRidge default to 1 for protocol version 1.
  void reset();

  // Stores the first kMaxKeyLength characters of text into field, each
  // control character (below 32, and 127) as "_".
  static void assignCut(String& field, const char* text);
  // Stores text into field, each control character as "_".
  static void assignText(String& field, const char* text);

  int protocolVersion = 1;  // set by setProtocol; decides the argument encoding
  String acceptKey;         // a medium protected with this key may be written
  int blankTOC = 0;         // blank the disc fast before writing
  String bootImage;         // session path of the boot image, "" for none
  int burnOffline = 0;      // the job goes on without the client
  int infFiles = 0;         // track information files were uploaded
  int closeCD = 1;          // write a single, closed session
  int copies = 1;
  int DAO = 0;  // audio disc at once
  int DVDVideo = 0;
  int format = 0;  // format a DVD+RW first
  int HFS = 0;
  int hideContents = 0;
  int joliet = 1;
  int laserOff = 0;  // simulate the write
  String medium;     // "" means CD-R
  int overburn = 0;
  int rejectEmptyCD = 0;
  int rejectWithoutUserID = 0;
  int rockRidge = 1;
  int speed = 0;  // 0: the writer's default
  int verify = 0;
  String volumeID;
  String writeProtection;  // key written onto the new session (never logged)
  String writer;
  String projectFrom;  // project information: initiator
  String projectTo;    // addressee
  String projectLabel;
  String projectContents;

  // Disc manifest: the image gets "SHA256SUMS" at its root (setManifest).
  int manifest = 0;
  // Archive sets: the disc is disc setDisc of setDiscs of a set
  // (setDiscOfSet); 0 and 0 for a disc of its own.
  int setDisc = 0;
  int setDiscs = 0;
  // Up to this many discs in a set.
  static constexpr int kMaxSetDiscs = 9999;
  // --- While a job runs: the fields of the steering words ---------------
  // The connection thread changes medium, acceptKey, burnOffline,
  // rejectEmptyCD and rejectWithoutUserID during a job while the other
  // shares of a parallel copy read them: during a job each thread reads
  // them, and the steering words change them, only through these (the
  // option commands, which run outside jobs, use the fields directly).

  // New Strings owned by the caller: copies of medium and acceptKey.
  String* copyMedium() const;
  String* copyAcceptKey() const;
  // medium = text (a temporary, released here); acceptKey = key cut as
  // assignCut does.
  void steerMedium(String* text);
  void steerAcceptKey(const char* key);
  // One of the flags burnOffline, rejectEmptyCD, rejectWithoutUserID,
  // read or set atomically.
  int steered(int BurnOptions::*flag) const;
  void steer(int BurnOptions::*flag, int value);

 private:
  mutable std::mutex steeringMutex_;  // guards medium and acceptKey during a job
};

#endif  // QVL_PROTOCOL_BURN_OPTIONS_H_
