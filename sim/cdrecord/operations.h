// SPDX-License-Identifier: GPL-2.0-or-later
// The operations of cdrecord-dummy, one function each; each returns the exit
// status and prints the real tool's lines. Called once by main; the drive
// lock is taken inside each operation.
#pragma once

#include "cdrecord/context.h"

namespace qvl::sim {

int runScanbus(const DriveSet& set);
int runPrcap(CdrecordContext& context);
int runInquiry(CdrecordContext& context);
// The driver identification: with -v the drive's profile list ("Current:"
// and "Profile:" lines), then the driver lines. A drive without a disc has
// its tray closed first. A Blu-ray disc leaves the tool without a writing
// driver: it fails after the profiles.
int runCheckdrive(CdrecordContext& context);
int runAtip(CdrecordContext& context);
int runMsinfo(CdrecordContext& context);
int runToc(CdrecordContext& context);
int runEject(CdrecordContext& context);
int runLoad(CdrecordContext& context);
// Blanking alone (no tracks), and writing (with blanking first when asked).
int runBlank(CdrecordContext& context);
int runWrite(CdrecordContext& context);

// The blanking step shared by runBlank and runWrite: prints its lines and
// blanks the disc in the drive. Returns false after printing the error
// lines when the disc cannot be blanked.
bool blankDisc(CdrecordContext& context, const std::string& mode);

// The failing READ TRACK INFORMATION of a closed disc (shown unless silent)
// and the four lines of the real tool about it, on standard error.
void reportNoNextWritable(const CdrecordContext& context, bool silent);

}  // namespace qvl::sim
