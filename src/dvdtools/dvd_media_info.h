// SPDX-License-Identifier: GPL-2.0-or-later
// What the DVD media information tool (dvd+rw-mediainfo) tells of the disc
// in the calling thread's writer: the medium type ("DVD+RW", "DVD+R",
// "DVD-RW", "DVD-R", and for Blu-ray discs "BD-RE", "BD-R" and "BD-R RRM"
// for a BD-R in random recording, which is not written here; other media
// leave the type as it is), for a Blu-ray disc its capacity (blocksTotal,
// from the first format capacity) and, from the
// disc status, whether the disc is blank. A simulation installation runs
// the virtual drives' stand-in, which reports the virtual disc the same way
// and whose CD media are typed as well (CD-R, CD-RW).
//
// Threads: the thread that owns the writer (findWriter()).
#ifndef QVL_DVDTOOLS_DVD_MEDIA_INFO_H_
#define QVL_DVDTOOLS_DVD_MEDIA_INFO_H_

class Server;
struct DiscInfo;

// Runs dvd+rw-mediainfo on the writer's block device (arguments logged,
// the connection's next tool log file) and sets mediumType and status of
// its DiscInfo. A non-zero result is logged, not thrown. Throws
// "Internal error: Has no writer", "timeout" after kDvdToolSilenceSeconds
// without output, and the configuration's messages.
void run_DVDplusRW_mediainfo(Server& connection);
// After a format of a Blu-ray disc: the tool once more, for the capacity
// the format left (blocksTotal); medium type and status stay as they were.
// Throws as run_DVDplusRW_mediainfo.
void readFormattedCapacity(Server& connection);
// The medium check's question: run_DVDplusRW_mediainfo.
void readDVDMediumType(Server& connection);

// The rule for one output line: a "Mounted Media:" line sets the medium
// type, a " Media ID:" line the maker, a "Disc status:" line the status
// (1 blank, else 0). With cdMedia
// (a simulation installation) the CD profiles "09h, CD-R" and "0Ah, CD-RW"
// set "CD-R" and "CD-RW"; without, a CD leaves the type as it is.
void applyMediaInfoLine(const char* line, DiscInfo& disc, bool cdMedia = false);

#endif  // QVL_DVDTOOLS_DVD_MEDIA_INFO_H_
