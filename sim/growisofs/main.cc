// SPDX-License-Identifier: GPL-2.0-or-later
// growisofs-dummy: the DVD writing program of the virtual drive set. It
// copies an image onto the DVD in a virtual drive, or runs the real mkisofs
// ($MKISOFS) on a directory and writes what it makes, as a new disc (-Z) or
// as a further session (-M), with the real program's progress and error
// lines.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "growisofs/child.h"
#include "growisofs/options.h"
#include "lib/device_address.h"
#include "lib/disc_writer.h"
#include "lib/drive_ops.h"
#include "lib/say.h"
#include "lib/sim_error.h"

namespace qvl::sim {
namespace {

constexpr long kChunkBytes = 1 << 20;
constexpr long kBlock = 2048;

// Exit statuses of failures before writing are 128 + the errno value (the
// real tool's FATAL_START); failures while writing exit with the errno.
constexpr int fatalStart(int error) { return 0x80 | error; }
constexpr int kNoMedium = fatalStart(ENOMEDIUM), kWrongMedium = fatalStart(EMEDIUMTYPE),
              kNoSpace = fatalStart(ENOSPC);

// The spare area of the default format of a BD, per layer (768 MB).
constexpr long kBdDefaultSpareBlocksPerLayer = 393216;
// Speed 1 in the real tool's KBps figures: DVD and BD.
constexpr int kDvd1x = 1352, kBd1x = 4390;

std::string mkisofsProgram() {
  const char* program = std::getenv("MKISOFS");
  return (program != nullptr && *program != '\0') ? program : "mkisofs";
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where the run writes, found while holding the drive's lock.
struct Target {
  int drive = 0;
  Disc disc;
  int speed = 1;
  Faults faults;
  long start = 0;          // first block written
  std::string sessionArg;  // "-C a,b" figures for mkisofs, empty for -Z
  int waited = 0;
  bool carriesIsofs = false;  // the disc holds a file system already
  long formatBlocks = 0;      // capacity of the pre-format of a blank BD, 0 = none
};

struct Failure {
  int status;
};

[[noreturn]] void fail(int status, const char* format, const char* device) {
  sayError(format, device);
  throw Failure{status};
}

Target reserve(const DriveSet& set, const GrowisofsOptions& options) {
  const char* dev = options.device.c_str();
  Target target;
  target.drive = driveFromAddress(options.device);
  if (target.drive == 0 || !set.exists(target.drive))
    fail(fatalStart(ENOENT), ":-( unable to open64(\"%s\",O_RDONLY): No such file or directory\n",
         dev);
  if (hangsAtOnce(set, target.drive)) hangForever();
  LockedDrive locked(set, target.drive);
  DriveRecord& record = locked.record();
  Readiness state;
  target.waited = loadAndWaitReady(locked, state);
  locked.save();
  if (state != Readiness::Ready)
    fail(kNoMedium, ":-( unable to open64(\"%s\",O_RDONLY): No medium found\n", dev);
  if (busy(record))
    fail(fatalStart(EBUSY), ":-( %s: unable to proceed with recording: unable to unmount\n", dev);
  const Disc& disc = *record.disc;
  if (!record.writes(disc.type()) || !disc.info().dvd)
    fail(kWrongMedium, ":-( %s: media is not recognized as recordable DVD: 9\n", dev);
  target.carriesIsofs = !disc.blank();
  bool rw = disc.overwritable();
  if (options.initial) {
    if (!disc.blank() && !rw)
      fail(kWrongMedium, ":-( %s: media is not blank, -Z can not be used\n", dev);
  } else {
    if (disc.blank()) {
      // The primary volume descriptor of a blank disc cannot be read.
      sayError(":-( unable to pread64(2) primary volume descriptor: Input/output error\n");
      fail(fatalStart(EIO), "%s", "    you most likely want to use -Z option.\n");
    }
    if (disc.closed()) fail(kWrongMedium, "%s", ":-( media is not appendable\n");
    target.start = disc.nextWritable();
    target.sessionArg =
        std::to_string(rw ? 16 : disc.lastSessionStart()) + "," + std::to_string(target.start);
  }
  target.disc = disc;
  int highest = record.maxSpeed();
  target.speed = options.speed > 0 && options.speed < highest ? options.speed : highest;
  target.faults = record.faults;
  if (!options.dryRun) record.busyPid = ::getpid();
  locked.save();
  return target;
}

void release(const DriveSet& set, const Target& target, const GrowisofsOptions& options, long bytes,
             bool damaged, bool zeroed) {
  LockedDrive locked(set, target.drive);
  DriveRecord& record = locked.record();
  record.busyPid = 0;
  if (record.disc && record.disc->serial() == target.disc.serial() && bytes >= 0) {
    Disc& disc = *record.disc;
    if (target.formatBlocks > 0 && disc.blank()) {
      disc = Disc(disc.type(), target.formatBlocks, disc.serial());
      disc.setFormatted(true);
    }
    if (damaged) {
      disc.markDamaged();
    } else if (zeroed) {
      disc.blankAll();
      truncateFile(set.dataFile(target.drive, disc.serial()), 0);
    } else {
      if (options.initial) disc.blankAll();
      Track track;
      track.start = target.start;
      track.blocks = (bytes + kBlock - 1) / kBlock;
      // A BD-R's sessions stay open: the real tool closes sessions, never
      // the disc, on it.
      bool bd = disc.info().bd;
      disc.addSession({track}, false, bd || !(options.dvdCompat && options.initial), bytes);
      if (disc.type() != MediumType::BdR) disc.setFormatted(true);
    }
  }
  locked.save();
}

// The pre-format of a blank, unformatted BD that the real tool runs before
// writing: a BD-R with a spare area (SRM with pseudo-overwrite) unless
// "spare:none", a BD-RE always ("spare:none" gives the format without spare
// area). Sets the target's disc and formatBlocks; false when none is due.
bool preformatBd(Target& target, int spare) {
  const Disc& disc = target.disc;
  if (!disc.info().bd || !disc.blank() || disc.formatted()) return false;
  bool bdr = disc.type() == MediumType::BdR;
  if (bdr && spare < 0) return false;
  long layers = disc.capacity() > kBdLayerBlocks ? 2 : 1;
  long blocks = spare < 0    ? disc.capacity()
                : spare == 0 ? disc.capacity() - kBdMinimalSpareBlocks
                             : disc.capacity() - kBdDefaultSpareBlocksPerLayer * layers;
  target.formatBlocks = blocks;
  target.disc = Disc(disc.type(), blocks, disc.serial());
  target.disc.setFormatted(true);
  return true;
}

std::vector<std::string> mkisofsArgs(const GrowisofsOptions& options, const Target& target,
                                     const std::string& discFile) {
  std::vector<std::string> args = {mkisofsProgram()};
  if (!target.sessionArg.empty()) {
    args.insert(args.end(), {"-C", target.sessionArg, "-M", discFile});
  }
  args.insert(args.end(), options.mkisofsArgs.begin(), options.mkisofsArgs.end());
  return args;
}

// The mkisofs command line as the real tool shows it: every argument
// followed by a blank; the previous session comes through descriptor 3.
std::string commandText(const GrowisofsOptions& options, const Target& target) {
  std::string text = mkisofsProgram() + " ";
  if (!target.sessionArg.empty()) text += "-C " + target.sessionArg + " -M /dev/fd/3 ";
  for (const std::string& arg : options.mkisofsArgs) text += arg + " ";
  return text;
}

// Bytes of the data source, known before writing.
long sourceBytes(const GrowisofsOptions& options, const Target& target,
                 const std::string& discFile) {
  if (options.image == "/dev/zero") {
    long used = target.disc.leadOut() * kBlock;
    return used > kChunkBytes ? used : kChunkBytes;
  }
  if (!options.image.empty()) {
    std::ifstream in(options.image, std::ios::binary | std::ios::ate);
    if (!in)
      fail(fatalStart(ENOENT), ":-( unable to open64(\"%s\",O_RDONLY): No such file or directory\n",
           options.image.c_str());
    return static_cast<long>(in.tellg());
  }
  std::vector<std::string> args = mkisofsArgs(options, target, discFile);
  args.insert(args.begin() + 1, {"-quiet", "-print-size"});
  int status = 0;
  std::string output = captureOutput(args, status);
  if (status != 0) {
    sayError(":-( %s -print-size has failed: %d\n", baseName(mkisofsProgram()).c_str(), status);
    throw Failure{1};
  }
  return std::atol(output.c_str()) * kBlock;
}

// Figures are byte offsets from the start of the disc; the percentage is
// that of the run (from `start`).
void printProgress(long start, long done, long total, double speed, int seconds) {
  say("%11ld/%ld (%4.1f%%) @%.1fx, remaining %d:%02d RBU 100.0%% UBU  99.8%%\n", done, total,
      total > start ? (done - start) * 100.0 / (total - start) : 0.0, speed, seconds / 60,
      seconds % 60);
}

// Reads the source (image file, zeros or the mkisofs pipe) in chunks.
class Source {
 public:
  Source(const GrowisofsOptions& options, const Target& target, const std::string& discFile,
         long total)
      : total_(total) {
    if (options.image == "/dev/zero")
      zeros_ = true;
    else if (!options.image.empty())
      file_.open(options.image, std::ios::binary);
    else
      child_ = std::make_unique<MkisofsChild>(mkisofsArgs(options, target, discFile));
  }
  long read(char* buffer, long size) {
    if (zeros_) {
      long n = std::min(size, total_ - given_);
      std::fill(buffer, buffer + n, 0);
      given_ += n;
      return n;
    }
    if (child_) return child_->read(buffer, size);
    file_.read(buffer, size);
    return static_cast<long>(file_.gcount());
  }
  // Exit status of mkisofs (0 for other sources).
  int finish() { return child_ ? child_->wait() : 0; }

 private:
  long total_;
  long given_ = 0;
  bool zeros_ = false;
  std::ifstream file_;
  std::unique_ptr<MkisofsChild> child_;
};

// On a rewritable DVD the volume descriptors of the new session are copied
// to block 16, so that the grown file system is found at the disc's start.
void copyVolumeDescriptors(const std::string& discFile, long start) {
  std::fstream disc(discFile, std::ios::binary | std::ios::in | std::ios::out);
  std::vector<char> block(kBlock);
  for (long i = 16; i < 32; ++i) {
    disc.seekg((start + i) * kBlock);
    if (!disc.read(block.data(), kBlock)) break;
    disc.seekp(i * kBlock);
    disc.write(block.data(), kBlock);
    if (static_cast<unsigned char>(block[0]) == 255) break;
  }
}

int run(int argc, char** argv) {
  GrowisofsOptions options = parseGrowisofsOptions(argc, argv);
  if (options.version) {
    say("* growisofs by QVLserver virtual drives, version 7.1, growisofs-dummy\n");
    return 0;
  }
  DriveSet set = DriveSet::fromEnvironment();
  Pace pace = Pace::fromEnvironment();
  Target target = reserve(set, options);
  const char* dev = options.device.c_str();
  std::string discFile = set.dataFile(target.drive, target.disc.serial());
  bool warnIsofs = options.initial && target.carriesIsofs;
  if (warnIsofs && !options.noTtyCheck) {
    // No terminal to ask: the real tool refuses to overwrite a file system
    // unless -use-the-force-luke holds "tty".
    sayError("FATAL: %s already carries isofs!\n", dev);
    release(set, target, options, -1, false, false);
    return fatalStart(EBUSY);
  }
  if (warnIsofs) sayError("WARNING: %s already carries isofs!\n", dev);
  const char* executing = warnIsofs ? "About to execute" : "Executing";
  if (!options.image.empty())
    say("%s 'builtin_dd if=%s of=%s obs=32k seek=%ld'\n", executing, options.image.c_str(), dev,
        target.start / 16);
  else
    say("%s '%s| builtin_dd of=%s obs=32k seek=%ld'\n", executing,
        commandText(options, target).c_str(), dev, target.start / 16);
  if (options.dryRun) {
    release(set, target, options, -1, false, false);
    return 0;
  }
  pace.sleepSeconds(target.waited);
  MediumType type = target.disc.type();
  bool rw = target.disc.overwritable();
  try {
    if (type == MediumType::DvdPlusRw && !target.disc.formatted()) {
      sayError("%s: pre-formatting blank DVD+RW...\n", dev);
      pace.sleepSeconds(2);
    }
    bool rwAtStart = rw;
    if (preformatBd(target, options.spare)) {
      sayError("%s: pre-formatting blank %s for %.1fGB...\n", dev, target.disc.info().name,
               target.formatBlocks * 2048.0 / 1e9);
      pace.sleepSeconds(2);
      rw = target.disc.overwritable();
    }
    bool bd = target.disc.info().bd;
    int oneX = bd ? kBd1x : kDvd1x;
    long total = sourceBytes(options, target, discFile);
    long freeBytes = target.disc.freeBlocks() * kBlock +
                     (rw && options.initial ? target.disc.nextWritable() * kBlock : 0);
    if (total > freeBytes) {
      if (!options.overburn) {
        sayError(":-( %s: %ld blocks are free, %ld to be written!\n", dev, freeBytes / kBlock,
                 total / kBlock);
        throw Failure{kNoSpace};
      }
      sayError(":-( %s: %ld blocks are free, %ld to be written!\n", dev, freeBytes / kBlock,
               total / kBlock);
      sayError(":-! ignoring...\n");
    }
    sayError("%s: \"Current Write Speed\" is %.1fx%dKBps.\n", dev,
             static_cast<double>(target.speed), oneX);
    WritePlan plan;
    plan.path = discFile;
    plan.startByte = target.start * kBlock;
    plan.runBytes = total;
    plan.limitBytes = freeBytes + (options.overburn ? target.disc.capacity() / 20 * kBlock : 0);
    plan.bytesPerSecond = (bd ? kBdBytesPerSecond : kDvdBytesPerSecond) * target.speed;
    plan.faults = target.faults;
    DiscWriter writer(plan, pace);
    Source source(options, target, discFile, total);
    std::vector<char> buffer(kChunkBytes);
    // The real progress counts from the start of the disc. Its end is the
    // start plus the image's size, for mkisofs the size its volume
    // descriptor tells, which counts from the disc's start as well; at most
    // the disc's capacity.
    long outoff = target.start * kBlock;
    long final = outoff + total + (options.image.empty() ? outoff : 0);
    long capacity = target.disc.capacity() * kBlock;
    if (capacity > 0 && final > capacity) final = capacity;
    say("%11ld/%ld ( 0.0%%) @0x, remaining ??:?? RBU 100.0%% UBU   0.0%%\n", outoff, final);
    long lastPercent = 0;
    try {
      for (long n; (n = source.read(buffer.data(), kChunkBytes)) > 0;) {
        writer.write(buffer.data(), n);
        long percent = total > 0 ? writer.written() * 100 / total : 100;
        if (percent != lastPercent) {
          lastPercent = percent;
          int left = static_cast<int>((total - writer.written()) / plan.bytesPerSecond);
          printProgress(outoff, outoff + writer.written(), final, target.speed,
                        left > 0 ? left : 0);
        }
      }
    } catch (const WriteFault& fault) {
      bool end = fault.kind == WriteFault::kEndOfMedium;
      sayError(":-[ WRITE@LBA=%lxh failed with SK=%Xh/ASC=%02Xh/ACQ=00h]: %s\n",
               target.start + fault.atByte / kBlock, end ? 5 : 3, end ? 0x21 : 0x0C,
               end ? "No space left on device" : "Input/output error");
      sayError(":-( write failed: %s\n", end ? "No space left on device" : "Input/output error");
      release(set, target, options, 0, true, false);
      return end ? ENOSPC : EIO;
    }
    int status = source.finish();
    if (status != 0) {
      sayError(":-( %s has failed: %d\n", mkisofsProgram().c_str(), status);
      release(set, target, options, -1, false, false);
      return status;
    }
    say("builtin_dd: %ld*2KB out @ average %.1fx%dKBps\n", writer.written() / kBlock,
        static_cast<double>(target.speed), oneX);
    if (rw && !options.initial && options.image.empty()) {
      sayError("%s: copying volume descriptor(s)\n", dev);
      copyVolumeDescriptors(discFile, target.start);
    }
    // The end of the run as the real tool closes each medium; a further
    // session on a write-once disc never closes the disc.
    bool compat = options.dvdCompat && (options.initial || options.image == "/dev/zero");
    sayError("%s: flushing cache\n", dev);
    if (type == MediumType::DvdPlusRw) {
      if (!compat) sayError("%s: stopping de-icing\n", dev);
      sayError("%s: writing lead-out\n", dev);
      pace.sleepSeconds(2);
    } else if (type == MediumType::BdR) {
      // The session is closed unless the disc was in pseudo-overwrite
      // when the run began (a pre-format on a blank disc closes it once).
      sayError("%s: closing track\n", dev);
      if (!rwAtStart) sayError("%s: closing session\n", dev);
      pace.sleepSeconds(10.0 / target.speed);
    } else if (type == MediumType::DvdPlusR || type == MediumType::DvdR) {
      sayError("%s: %s\n", dev, type == MediumType::DvdPlusR ? "closing track" : "updating RMA");
      sayError("%s: closing %s\n", dev, compat ? "disc" : "session");
      pace.sleepSeconds(30.0 / target.speed);
    }
    if (!rwAtStart && type != MediumType::BdRe && !options.noTray)
      sayError("%s: reloading tray\n", dev);
    release(set, target, options, writer.written(), false, options.image == "/dev/zero");
    return 0;
  } catch (const Failure& failure) {
    release(set, target, options, -1, false, false);
    return failure.status;
  }
}

}  // namespace
}  // namespace qvl::sim

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return qvl::sim::run(argc, argv);
  } catch (const qvl::sim::Failure& failure) {
    return failure.status;
  } catch (const qvl::sim::SimError& error) {
    qvl::sim::sayError(":-( %s\n", error.what());
    return 1;
  }
}
