// SPDX-License-Identifier: GPL-2.0-or-later
// DriveSet is the folder of virtual drives ($QVL_VDRIVES): one sub-folder per
// drive, named by its number from 1, holding the drive file, its lock file
// and the folder "discs" with the data of every disc the drive has held.
// LockedDrive is the exclusive access to one drive: it takes the drive's
// lock, reads its record and writes it back on save(); the lock is released
// when it goes out of scope. Both are used by one thread of one tool; the
// lock makes tools that act on the same drive at once take turns.
#pragma once

#include <memory>
#include <string>

#include "lib/drive_record.h"
#include "lib/file_lock.h"

namespace qvl::sim {

class DriveSet {
 public:
  explicit DriveSet(std::string root) : root_(std::move(root)) {}
  static DriveSet fromEnvironment();

  const std::string& root() const { return root_; }
  std::string folder(int drive) const;
  bool exists(int drive) const;
  int count() const;  // drives 1..count exist
  // Adds a drive with `record` as its description and returns its number.
  int create(const DriveRecord& record) const;

  // Data files of disc `serial` of `drive`: 2048-byte data sectors, 2352-byte
  // audio frames, and the text description kept beside them.
  std::string dataFile(int drive, int serial) const;
  std::string audioFile(int drive, int serial) const;
  std::string tocFile(int drive, int serial) const;

 private:
  std::string root_;
};

class LockedDrive {
 public:
  // Throws SimError when the drive does not exist.
  LockedDrive(const DriveSet& set, int drive);
  LockedDrive(const LockedDrive&) = delete;
  LockedDrive& operator=(const LockedDrive&) = delete;

  DriveRecord& record() { return record_; }
  int number() const { return drive_; }
  const DriveSet& set() const { return set_; }
  // Writes the record (atomically, by renaming a new file into place) and
  // the description of the disc in the drive.
  void save();

 private:
  const DriveSet& set_;
  int drive_;
  std::unique_ptr<FileLock> lock_;
  DriveRecord record_;
};

// Reads and writes whole small files; SimError on failure.
std::string readTextFile(const std::string& path);
void writeTextFileAtomically(const std::string& path, const std::string& text);
// Cuts a disc file to `bytes`; a missing file counts as cut.
void truncateFile(const std::string& path, long bytes);

}  // namespace qvl::sim
