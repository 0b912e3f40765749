// SPDX-License-Identifier: GPL-2.0-or-later
// The mechanical operations of a virtual drive, shared by the control command
// and the writer tools: inserting and removing discs, opening and closing the
// tray, the autoloader, and what the drive answers when asked whether it is
// ready. All take a LockedDrive, so the caller holds the drive's lock; none
// saves the record (the caller does, once, after all its changes).
#pragma once

#include <string>

#include "lib/drive_set.h"

namespace qvl::sim {

enum class Readiness { Ready, NoMediumTrayClosed, NoMediumTrayOpen, BecomingReady };

// Puts a new disc into the drive (the disc in it is taken out first) and
// closes the tray unless it is stuck. With `image` the disc holds that image
// as one data track, left appendable with `leaveOpen`. A Blu-ray disc may
// have 2 `layers` (twice the capacity). Throws SimError.
void insertDisc(LockedDrive& drive, MediumType type, const std::string& image, bool leaveOpen,
                int layers = 1);
// Takes the disc out: a blank disc's files are deleted, a written disc's
// files stay in the drive's "discs" folder.
void removeDisc(LockedDrive& drive);
// Opens the tray; with an autoloader set, the tray is then due for it.
void openTray(LockedDrive& drive);
// Closes the tray; false when the tray is stuck open.
bool closeTray(LockedDrive& drive);
// Runs the autoloader on a tray opened since its last run: a written disc
// (or none, or a blank of another medium) is exchanged for a fresh blank of
// the autoload medium, a blank of that medium stays, and the tray is
// closed. Every tool access except a load calls it first.
void runAutoloader(LockedDrive& drive);

// What the tools do before they act on the medium: run the autoloader,
// close an open tray and wait while the unit becomes ready. Returns the
// seconds of that wait (the caller sleeps them after releasing the lock)
// and the readiness after it.
int loadAndWaitReady(LockedDrive& drive, Readiness& state);

// What a TEST UNIT READY would answer now. Counts down the "becoming ready"
// answers when `consume` is set.
Readiness readiness(DriveRecord& record, bool consume);
// True when the drive is set to hang before any output (the "hang" fault
// without a percentage). Takes and releases the drive's lock, so that the
// hanging tool holds no lock.
bool hangsAtOnce(const DriveSet& set, int drive);

// True while another live tool is writing or blanking in this drive.
bool busy(const DriveRecord& record);

}  // namespace qvl::sim
