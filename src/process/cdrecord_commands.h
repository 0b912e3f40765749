// SPDX-License-Identifier: GPL-2.0-or-later
// CdrecordCommands is the one place where the daemon's command lines of
// cdrecord are built: every run of cdrecord the daemon can make (tool
// checks, writer detection, medium inquiries, blanking, writing, copying)
// gets its arguments from one of these functions, so that all of them can
// be read side by side here and in the table of the test.
//
// Each function appends to a Process made on the cdrecord path (for runs
// on a drive, after device() has added the drive; the Cdrecord parser's
// constructor does that). The functions only add arguments: the caller
// decides the settings from the configuration and the job, and starts,
// reads and checks the run. They throw what Process::addArg throws. Any
// thread; no state.
#ifndef QVL_PROCESS_CDRECORD_COMMANDS_H_
#define QVL_PROCESS_CDRECORD_COMMANDS_H_

#include <string>
#include <vector>

#include "process/process.h"

// The settings shared by the writing, copying and blanking runs.
struct CdrecordRunSettings {
  const char* cdrecordArgs = "";  // item cdrecordArgs, split at blanks and tabs
  bool useBurnFree = false;       // item useBurnFree
  bool burnFreeCapable = false;   // the writer reported BURNFREE in its driver flags
  bool laserOff = false;          // job option laserOff
  bool laser = true;              // direct setting laser (off: simulate only)
  int gracetime = 0;              // item gracetime (seconds) ...
  int gracetimeDefault = 0;       // ... passed only when it differs from this default
  bool closeCD = false;           // job option closeCD (off: "-multi")
  int speed = 0;                  // job option speed, 0 = not set ...
  int defaultSpeed = 1;           // ... then item defaultSpeed
};

// What a writing run writes.
struct CdrecordWriteData {
  enum class Kind {
    kImageOnTheFly,  // a data session whose image mkisofs streams on standard input
    kImageFile,      // a data session whose image was built into imageFile
    kAudioTracks,    // WAV tracks (paths)
    kDataFiles,      // image files uploaded as they are (paths)
  };
  Kind kind = Kind::kImageFile;
  int imageSectors = 0;            // kImageOnTheFly: size of the image in 2048-byte sectors
  std::string imageFile;           // kImageFile: the writer's image file
  bool dao = false;                // kAudioTracks: job option DAO
  bool cdText = false;             // kAudioTracks: CD-TEXT information files uploaded
  std::vector<std::string> paths;  // kAudioTracks, kDataFiles: the session's items in order
};

class CdrecordCommands {
 public:
  CdrecordCommands() = delete;

  // Drive runs start with the drive's address: "dev=<device>".
  static void device(Process& p, const char* device);

  // Tool checks: "-version"; "-help" (its output names "gracetime=#").
  static void version(Process& p);
  static void help(Process& p);
  // Writer detection: "-scanbus", with atapi preceded by "dev=ATAPI".
  static void scanbus(Process& p, bool atapi);
  // On a drive: "-prcap" (what it writes).
  static void capabilities(Process& p);
  // On a drive: "-v" "-checkdrive" (the driver identification, whose
  // verbose lines list the drive's profiles: "Profile: 0x0041 ..." for
  // BD-R, "Profile: 0x0043 ..." for BD-RE).
  static void checkDrive(Process& p);
  // On a drive: "-inq", with verbose "-V" as well (sense data for the
  // disc test).
  static void inquiry(Process& p, bool verbose);
  // On a drive: "-eject"; "-load".
  static void eject(Process& p);
  static void load(Process& p);
  // On a drive: "-atip"; "-msinfo"; "-toc".
  static void atip(Process& p);
  static void msinfo(Process& p);
  static void toc(Process& p);

  // On a drive: "blank=<mode>" (fast, all, session or help),
  // "gracetime=<s>" when not the default, "speed=<n>", "-v".
  static void blank(Process& p, const char* mode, const CdrecordRunSettings& s);
  // On a drive: the common write options (below), then the data.
  // overburnArgs is the item overburnSupportArgs when the job overburns,
  // else null.
  static void write(Process& p, const CdrecordRunSettings& s, const char* overburnArgs,
                    const CdrecordWriteData& data);
  // On the writer: the common write options without overburning, then
  // "-isosize" and the master drive's block device.
  static void copy(Process& p, const CdrecordRunSettings& s, const char* masterRawDevice);

  // The speed a run uses: the job's, or the default when not set.
  static int speedOf(const CdrecordRunSettings& s) {
    return s.speed < 1 ? s.defaultSpeed : s.speed;
  }

 private:
  // cdrecordArgs, overburnArgs, "driveropts=burnfree", "-dummy",
  // "gracetime=", "-multi", "speed=", "-v" under their conditions.
  static void writeOptions(Process& p, const CdrecordRunSettings& s, const char* overburnArgs);
  static void gracetime(Process& p, const CdrecordRunSettings& s);
};

#endif  // QVL_PROCESS_CDRECORD_COMMANDS_H_
