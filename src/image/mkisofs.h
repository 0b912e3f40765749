// SPDX-License-Identifier: GPL-2.0-or-later
// Image creation with mkisofs: the options a job gives the tool and its
// start for the writing steps and the image download.
//
// A data session is an upload session whose first track is the directory
// "track001"; sessionPath names the session directory (the one holding
// "QVLserver.info"). mkisofs runs in the data track, which becomes the root
// of the image.
//
// Threads: everything runs in the thread of the connection's job. The
// writer forms take the medium type, the multi-session figures, the device
// and the image file from the calling thread's writer (findWriter: Exception*
// "Internal error: Has no writer" without one). The download form needs no
// writer: it builds no "-o", "-C" or "-M" and always separates errors.
// Failures are thrown as Exception* with the messages given below.
#ifndef QVL_IMAGE_MKISOFS_H_
#define QVL_IMAGE_MKISOFS_H_

#include <ctime>
#include <string>
#include <vector>

class Process;
class Server;

// Seconds mkisofs may stay silent before it is given up.
constexpr int kMkisofsSilenceSeconds = 120;
// Longest volume ID, preparer and publisher texts the tool accepts (bytes).
constexpr int kVolumeIdBytes = 32;
constexpr int kPreparerBytes = 128;
constexpr int kPublisherBytes = 128;

// Who the image is for.
enum class MkisofsTarget {
  kWriter,    // the calling thread's writer: image file, on the fly, growisofs
  kDownload,  // the client (createImage), without a writer
};

// The data track of a session: sessionPath (trailing slashes removed),
// "/" and "track001".
std::string dataTrackPath(const char* sessionPath);

// Appends the job's mkisofs options to process, in this order: when the
// tool takes it, "-input-charset" with the charset of the session's names
// (inputCharset of the data track and the default files), the words of
// mkisofsArgs, the El Torito boot image with its emulation, -hfs, -joliet,
// the graft points of the data track's checked links with their lists
// (MkisofsGrafts; the tool follows no link, and the disc manifest is
// written first), -full-iso9660-filenames, -rational-rock, -verbose, -gui,
// -o with the writer's image file (writer, image file mode, CD-R media),
// -volid, -preparer (with the medium key of the connection), -publisher,
// -C and -M (writer, CD-R media with a previous session), the default
// files directory when it exists, and ".". The writer form takes the
// multi-session figures as the writer's disc record holds them: the
// writing steps read them from a CD-R first (readMultiSessionFigures of
// the medium checks). Every outside text is one argument of its own.
void addMkisofsOptions(Server& connection, const char* sessionPath, Process& process,
                       MkisofsTarget target);

// addMkisofsOptions, then logs the arguments, sets the per-process log file
// and starts the tool in the data track. Errors are separated (standard
// output left for the image) for the download, and for a writer exactly
// when the image goes on the fly to a CD-R medium. Returns whether they
// were. Throws what addMkisofsOptions and Process::start throw.
bool startMkisofs(Server& connection, const char* sessionPath, Process& process,
                  MkisofsTarget target = MkisofsTarget::kWriter);

// --- Option texts (pure; exposed for the tests) -----------------------------

// Whether text is well-formed UTF-8.
bool isUtf8(const std::string& text);
// The charset mkisofs is to read the names under roots in: "utf-8", the
// form the command layer stores names in when the tool handles UTF-8; or
// "iso8859-1" when a name is not well-formed UTF-8 (a session stored in
// Latin-1 by a daemon whose mkisofs did not handle UTF-8), with hfs, for
// which the tool converts no UTF-8 names, and with joliet when a name holds
// a character beyond U+FFFF, on which the tool's Joliet conversion would
// stop the image. Read as Latin-1, such names keep their bytes in the Rock
// Ridge names; their Joliet names show each byte as a character.
const char* inputCharset(const std::vector<std::string>& roots, bool hfs, bool joliet);

// The emulation option that follows "-eltorito-boot" for a boot image of
// size bytes (negative: it cannot be examined): none for the floppy sizes
// 1228800, 1474560 and 2949120, "-hard-disk-boot" from 10485760 bytes on,
// "-no-emul-boot" otherwise. Returns null for none.
const char* bootEmulationOption(long long size);
// text cut to at most maxBytes bytes; a UTF-8 sequence that the cut would
// split is dropped whole.
std::string cutText(const std::string& text, int maxBytes);
// The volume ID: volumeID, or when it is empty the local time of now as
// "YYYY-MM-DD hh:mm"; with hfs every ':' becomes '_'; cut to
// kVolumeIdBytes.
std::string volumeIdText(const char* volumeID, bool hfs, time_t now);
// The publisher: the local time of jobStart (now when jobStart is 0) as
// "YYYYMMDD hh:mm:ss", ", User: ", user, ", Org: ", organization; cut to
// kPublisherBytes.
std::string publisherText(time_t jobStart, time_t now, const char* user, const char* organization);

#endif  // QVL_IMAGE_MKISOFS_H_
