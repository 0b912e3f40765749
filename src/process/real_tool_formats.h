// SPDX-License-Identifier: GPL-2.0-or-later
// Test support: the output formats of the real recording tools the daemon
// drives on a real drive (wodim 1.1.11 installed as cdrecord, growisofs
// 7.1, cdrdao 1.2.4), copied from their printf format strings, and two
// helpers: realLine() builds a line of real output from a format (the
// fixtures of the parser tests), containsFormat() tells whether some output
// holds a line of a format with any figures (the comparison of the virtual
// writers with the real tools). The formats are the tools' own; the tests
// that use them fail when a parser or a virtual writer loses a real form,
// whichever of the two changes.
//
// Where a line is printed: "stderr" marks the tools' standard error;
// wodim's error lines begin with its name ("wodim: " when it is run as
// cdrecord). A format that begins with "\r" is a progress line redrawn in
// place; one that ends with "\r" is ended by a carriage return instead of a
// newline. Header only; any thread.
#ifndef QVL_PROCESS_REAL_TOOL_FORMATS_H_
#define QVL_PROCESS_REAL_TOOL_FORMATS_H_

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace real_tool {

// wodim (cdrkit 1.1.11), run as cdrecord.
namespace wodim {
// -version, on stderr (the first of four lines).
constexpr char kVersion[] =
    "Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd ";
// -scanbus: bus,target,lun, the number bus*100+target, vendor, model, revision.
constexpr char kScanbusDrive[] = "\t%d,%d,%d\t%3d) '%.8s' '%.16s' '%.4s' Removable CD-ROM";
// The inquiry block (every run on a drive but -msinfo).
constexpr char kVendorInfo[] = "Vendor_info    : '%.8s'";
constexpr char kIdentification[] = "Identification : '%.16s'";
constexpr char kRevision[] = "Revision       : '%.4s'";
// -prcap: DOES("write CD-R media", flag) and the like; there is no line of
// DVD+R or DVD+RW.
constexpr char kDoes[] = "  Does %s%s";
constexpr char kDriverFlags[] = "Driver flags   : %s";
// With -v.
constexpr char kSecsize[] = "Current Secsize: %d";
// ATIP (-atip, and writing or blanking with -v), CD media only.
constexpr char kIs[] = "  Is %s%s";
constexpr char kAtipLeadOut[] = "  ATIP start of lead out: %ld (%02d:%02d/%02d)";
constexpr char kManufIndex[] = "Manuf. index: %d";
constexpr char kManufacturer[] = "Manufacturer: %s";
// -msinfo.
constexpr char kMsinfo[] = "%ld,%ld";
// -toc.
constexpr char kTocTrack[] =
    "track: %3d lba: %9ld (%9ld) %02d:%02d:%02d adr: %X control: %X mode: %d";
constexpr char kTocLeadOut[] =
    "track:lout lba: %9ld (%9ld) %02d:%02d:%02d adr: %X control: %X mode: %d";
// Writing with -v: announcements, capacity (only when the capacity is
// known; never for blanking alone), the start, the grace time (redrawn with
// backspaces), progress, fixation.
constexpr char kTrackData[] = "Track %02d: data  %4lld MB        ";
constexpr char kTrackAudio[] = "Track %02d: audio %4lld MB (%02d:%02d.%02d) %spreemp%s%s";
constexpr char kBlocks[] = "Blocks total: %ld Blocks current: %ld Blocks remaining: %ld";
constexpr char kStartingToWrite[] =
    "Starting to write CD/DVD at speed %5.1f in %s%s %s mode for %s session.";
constexpr char kLastChance[] = "Last chance to quit, starting %s write in %4d seconds.";
constexpr char kProgressStart[] = "\rTrack %02d:    0 of %4lld MB written.";
constexpr char kProgress[] =
    "\rTrack %02d: %4lld of %4lld MB written (fifo %3d%%) [buf %3d%%] %5.1fx.";
constexpr char kTotalBytes[] = "Track %02d: Total bytes read/written: %lld/%lld (%lld sectors).";
constexpr char kFixating[] = "Fixating...";
constexpr char kFixatingTime[] = "Fixating time: %4ld.%03lds";
constexpr char kBlankingTime[] = "Blanking time: %4ld.%03lds";
// stderr, the program's name first.
constexpr char kMayNotFit[] = "%s: WARNING: Data may not fit on current disk.";
constexpr char kFirstWritable[] = "%s: Cannot read first writable address";
// A closed disc: the drive has no next writable address (-msinfo, and a
// write after its grace time).
constexpr char kNextWritableInvisible[] =
    "%s: Cannot get next writable address for 'invisible' track.";
constexpr char kNextWritable[] = "%s: Cannot get next writable address.";
constexpr char kLowSpeed[] = "%s: Trying to use high speed medium on low speed writer.";
// stdout: the media reload of a drive that cannot leave its state (pipes
// count as a GUI, so the line ends).
constexpr char kReload[] = "Re-load disk and hit <CR>";
// The SCSI trace of libusal on stderr: with -V for every command (the
// head), and for a failing command in any case (the error block).
constexpr char kExecuting[] = "Executing '%s' command on Bus %d Target %d, Lun %d timeout %ds";
constexpr char kErrno[] = "Errno: %d (%s), %s scsi sendcmd: %s";
constexpr char kCdb[] = "CDB: %s";  // the bytes, each " %02X"
constexpr char kStatus[] = "status: 0x%x (%s)";
constexpr char kSenseKey[] = "Sense Key: 0x%X %s, Segment %d";
constexpr char kSenseCode[] = "Sense Code: 0x%02X Qual 0x%02X (%s) Fru 0x%X";
constexpr char kCmdFinished[] = "cmd finished after %ld.%03lds timeout %ds";
constexpr char kModeSense[] = "Mode Sense Data %s";  // the bytes, each " %02X"
// Sense texts of libusal's table.
constexpr char kSenseIncompatibleFormat[] = "cannot write medium - incompatible format";  // 30/05
constexpr char kSenseLbaOutOfRange[] = "logical block address out of range";              // 21/00
constexpr char kSenseTrayClosed[] = "medium not present - tray closed";                   // 3A/01
constexpr char kSenseTrayOpen[] = "medium not present - tray open";                       // 3A/02
constexpr char kSenseBecomingReady[] = "logical unit is in process of becoming ready";    // 04/01
constexpr char kSenseWriteError[] = "write error";                                        // 0C/00
// The profile list of the driver identification (-v): the current profile
// (0x0000 without a disc), then every profile of the drive, the current one
// followed by "(current)", the others by a blank.
constexpr char kProfileCurrent[] = "Current: 0x%04X (%s)";
constexpr char kProfile[] = "Profile: 0x%04X (%s) %s";
}  // namespace wodim

// growisofs (dvd+rw-tools 7.1). Progress and "Executing" on stdout, the
// rest on stderr.
namespace growisofs {
constexpr char kExecutingImage[] = "Executing 'builtin_dd if=%s of=%s obs=32k seek=%u'";
// The mkisofs command line (each argument followed by a blank), for -M
// with "-C last,next".
constexpr char kExecutingMkisofs[] = "Executing '%s| builtin_dd of=%s obs=32k seek=%u'";
// Offsets from the start of the disc: for -M the figures start at the new
// session's first byte.
constexpr char kProgressStart[] =
    "%11lld/%lld (%4.1f%%) @0x, remaining ??:?? RBU %5.1f%% UBU %5.1f%%";
constexpr char kProgress[] =
    "%11lld/%lld (%4.1f%%) @%.1fx, remaining %d:%02d RBU %5.1f%% UBU %5.1f%%";
constexpr char kBuiltinDd[] = "builtin_dd: %lld*2KB out @ average %.1fx%dKBps";
constexpr char kCurrentWriteSpeed[] = "%s: \"Current Write Speed\" is %.1fx%dKBps.";
// The end of a run: every medium starts with "flushing cache"; DVD+RW adds
// "stopping de-icing" (not with -dvd-compat or -dvd-video) and "writing
// lead-out"; DVD+R "closing track" and "closing disc" (-dvd-compat,
// -dvd-video) or "closing session"; DVD-R "updating RMA" and "closing
// disc|session" unless written in DAO mode; a DVD-RW in restricted
// overwrite mode prints "flushing cache" alone.
constexpr char kFlushingCache[] = "%s: flushing cache";
constexpr char kStoppingDeIcing[] = "%s: stopping de-icing";
constexpr char kWritingLeadOut[] = "%s: writing lead-out";
constexpr char kClosingTrack[] = "%s: closing track";
constexpr char kClosingDisc[] = "%s: closing disc";
constexpr char kClosingSession[] = "%s: closing session";
constexpr char kUpdatingRma[] = "%s: updating RMA";
constexpr char kReloadingTray[] = "%s: reloading tray";
// -Z over an ISO 9660 file system: FATAL (exit 144) unless
// -use-the-force-luke holds "tty" or a terminal is at hand, then WARNING.
constexpr char kFatalIsofs[] = "FATAL: %s already carries isofs!";
constexpr char kWarningIsofs[] = "WARNING: %s already carries isofs!";
constexpr char kUnableToOpen[] = ":-( unable to open64(\"%s\",O_RDONLY): %s";
// -M on a blank disc: perror's line, then the advice (exit 133).
constexpr char kPreadFailed[] = ":-( unable to pread64(2) primary volume descriptor: %s";
constexpr char kUseZ[] = "    you most likely want to use -Z option.";
constexpr char kBlocksFree[] = ":-( %s: %lld blocks are free, %lld to be written!";
constexpr char kWriteAtLbaFailed[] =
    ":-[ WRITE@LBA=%xh failed with SK=%Xh/ASC=%02Xh/ACQ=%02Xh]: %s";
constexpr char kWriteFailed[] = ":-( write failed: %s";
// A blank BD pre-formatted before writing (the capacity in GB).
constexpr char kPreformatBdR[] = "%s: pre-formatting blank BD-R for %.1fGB...";
constexpr char kPreformatBdRe[] = "%s: pre-formatting blank BD-RE for %.1fGB...";
}  // namespace growisofs

// dvd+rw-mediainfo (dvd+rw-tools 7.1), on stdout: the media ID of a DVD
// or BD (DVD+: "%.8s/%.3s", BD "%.6s/%.3s", DVD-: the pre-pit text).
namespace mediainfo {
constexpr char kMediaId[] = " Media ID:              %s";
}  // namespace mediainfo

// cdrdao 1.2.4: every line on stderr.
namespace cdrdao {
constexpr char kTocHead[] = "Track   Mode    Flags  Start                Length";
// The two parts of one line ("DATA " or "AUDIO", the control nibble).
constexpr char kTocTrack[] = "%2d      %s   %x      %s(%6ld)     %s(%6ld)";
constexpr char kTocLeadout[] = "Leadout %s   %x      %s(%6ld)";
constexpr char kStartingWrite[] = "Starting write at speed %d...";
constexpr char kStartingSimulation[] = "Starting write simulation at speed %d...";
// Progress of an MMC drive that reports its buffer (the FIFO, then the
// drive's buffer), and of one that does not.
constexpr char kWroteBuffers[] = "Wrote %ld of %ld MB (Buffers %3d%% %3d%%).\r";
constexpr char kWroteBuffer[] = "Wrote %ld of %ld MB (Buffer %3d%%).\r";
}  // namespace cdrdao

// A line of real output: the format filled in (printf rules).
inline std::string realLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string realLine(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

namespace detail {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Matches `format` at `text` up to the end of a line (or, for a format
// that ends with a carriage return, up to that). A conversion matches any figure of its kind that
// fills at least its width (blank-padded unless flagged '0'), "%s" any text on the line, literal
// characters only themselves.
inline bool atLineEnd(const char* t) {
  return *t == '\0' || *t == '\n' || *t == '\r' || *t == '\b';
}

inline bool matchAt(const char* f, const char* t, bool crEnded) {
  while (*f != '\0') {
    if (*f != '%') {
      if (*t != *f) return false;
      f++;
      t++;
      continue;
    }
    f++;
    if (*f == '%') {
      if (*t != '%') return false;
      f++;
      t++;
      continue;
    }
    bool zero = false;
    while (*f == '-' || *f == '0' || *f == ' ' || *f == '+') zero |= *f++ == '0';
    int width = 0;
    while (isDigit(*f)) width = width * 10 + (*f++ - '0');
    int precision = -1;
    if (*f == '.') {
      f++;
      precision = 0;
      while (isDigit(*f)) precision = precision * 10 + (*f++ - '0');
    }
    while (*f == 'l' || *f == 'h' || *f == 'z') f++;
    char kind = *f++;
    if (kind == 's') {
      // Any text on the line, shortest first.
      for (const char* s = t;; s++) {
        if (matchAt(f, s, crEnded)) return true;
        if (*s == '\0' || *s == '\n' || *s == '\r') return false;
      }
    }
    const char* start = t;
    if (!zero) {
      while (*t == ' ') t++;
    }
    if (*t == '-') t++;
    const char* digits = t;
    if (kind == 'x' || kind == 'X') {
      while (isHex(*t)) t++;
    } else {
      while (isDigit(*t)) t++;
    }
    if (t == digits) return false;
    if (kind == 'f') {
      if (*t != '.') return precision == 0;
      t++;
      int decimals = 0;
      while (isDigit(*t)) t++, decimals++;
      if (precision >= 0 && decimals != precision) return false;
    }
    if (t - start < width) return false;
  }
  return crEnded || atLineEnd(t);
}

}  // namespace detail

// Whether `text` (a tool's output) holds a line of `format`: a match that
// starts at the start of a line (for a format that begins with "\r", at a
// carriage return) and ends where the line ends (newline, carriage return,
// backspace or the end of the text; for a format that ends with "\r", with
// it).
inline bool containsFormat(const std::string& text, const char* format) {
  const bool redrawn = format[0] == '\r';
  const size_t length = std::strlen(format);
  const bool crEnded = length > 0 && format[length - 1] == '\r';
  for (size_t p = 0; p < text.size(); p++) {
    if (redrawn ? text[p] != '\r' : (p > 0 && text[p - 1] != '\n' && text[p - 1] != '\r')) {
      continue;
    }
    if (detail::matchAt(format, text.c_str() + p, crEnded)) return true;
  }
  return false;
}

}  // namespace real_tool

#endif  // QVL_PROCESS_REAL_TOOL_FORMATS_H_
