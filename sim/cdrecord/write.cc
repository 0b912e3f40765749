// Writing of data and audio tracks by cdrecord-dummy: the announcements, the
// capacity check, the grace time, the paced writing with its progress lines,
// fixation, and the recording of the new session on the disc.

#include <unistd.h>

#include <vector>

#include "cdrecord/operations.h"
#include "cdrecord/scsi_trace.h"
#include "cdrecord/tracks.h"
#include "lib/disc_writer.h"
#include "lib/say.h"
#include "lib/sim_error.h"

namespace qvl::sim {
namespace {

constexpr long kChunkBytes = 1 << 20;  // one progress step
constexpr long kRunOut = 2;

// What the run knows of the drive once it has checked the disc.
struct RunSetup {
  Disc disc;
  int speed = 1;
  Faults faults;
  int waited = 0;
};

struct WrittenTrack {
  long blocks = 0;
  long bytes = 0;
  bool audio = false;
};

long megabytes(long bytes) { return bytes >> 20; }

void printProgress(int number, long written, long total, int fifo, double speed) {
  if (total >= 0)
    say("Track %02d: %4ld of %4ld MB written (fifo %3d%%) [buf %3d%%] %5.1fx.\r", number,
        megabytes(written), megabytes(total), fifo, 99, speed);
  else
    say("Track %02d: %4ld MB written (fifo %3d%%) [buf %3d%%] %5.1fx.\r", number,
        megabytes(written), fifo, 99, speed);
}

RunSetup checkDrive(CdrecordContext& context, const std::vector<PreparedTrack>& tracks) {
  LockedDrive locked(context.set, context.drive);
  DriveRecord& record = locked.record();
  printDeviceInfo(context.drive, record);
  printDriverInfo(record);
  if (busy(record)) throw SimError("Device or resource busy.");
  RunSetup setup;
  setup.waited = prepareMedium(locked);
  const Disc& disc = *record.disc;
  MediumType type = disc.type();
  if (type == MediumType::DvdPlusR || type == MediumType::DvdPlusRw) {
    locked.save();
    traceCommand("mode select g1", {0x55, 0x10, 0, 0, 0, 0, 0, 0, 0x3C, 0}, &kIncompatibleDvdPlus);
    throw SimError("Cannot set up write parameters for this medium.");
  }
  if (disc.closed()) {
    locked.save();
    throw SimError("Cannot read first writable address.");
  }
  for (const PreparedTrack& track : tracks) {
    if (track.request.audio && disc.info().dvd)
      throw SimError("DVD media cannot hold audio tracks.");
  }
  setup.disc = disc;
  setup.speed = effectiveSpeed(record, context.options.speed);
  setup.faults = record.faults;
  record.busyPid = ::getpid();
  locked.save();
  return setup;
}

void releaseDrive(CdrecordContext& context, const Disc& before, const std::vector<Track>* session,
                  bool tao, long bytes, bool damaged) {
  LockedDrive locked(context.set, context.drive);
  DriveRecord& record = locked.record();
  record.busyPid = 0;
  bool same = record.disc && record.disc->serial() == before.serial();
  if (same && !context.options.dummy) {
    if (damaged)
      record.disc->markDamaged();
    else if (session != nullptr)
      record.disc->addSession(*session, tao, context.options.multi, bytes);
  }
  if (context.options.eject && !damaged) openTray(locked);
  locked.save();
}

void printTrackAnnouncements(const std::vector<PreparedTrack>& tracks) {
  for (size_t i = 0; i < tracks.size(); ++i) {
    const PreparedTrack& track = tracks[i];
    int number = static_cast<int>(i) + 1;
    if (track.bytes() < 0) {
      say("Track %02d: data  unknown length\n", number);
    } else if (track.request.audio) {
      long hundredths = track.blocks() * 100 / 75;
      say("Track %02d: audio %4ld MB (%02ld:%02ld.%02ld) %spad\n", number, megabytes(track.bytes()),
          hundredths / 6000, hundredths / 100 % 60, hundredths % 100,
          track.request.pad ? "" : "no ");
    } else {
      say("Track %02d: data  %4ld MB        %s\n", number, megabytes(track.bytes()),
          track.padBlocks > 0 ? "pad" : "");
    }
  }
}

void printFailure(const WriteFault& fault, long start, long runDone) {
  say("\n");
  sayError("cdrecord-dummy: Input/output error. write_g1: scsi sendcmd: no error\n");
  long lba = start + fault.atByte / 2048;
  traceCommand("write_g1",
               {0x2A, 0, static_cast<int>(lba >> 24), static_cast<int>(lba >> 16),
                static_cast<int>(lba >> 8), static_cast<int>(lba), 0, 0, 0x1F, 0},
               fault.kind == WriteFault::kWriteError ? &kWriteError : &kLbaOutOfRange);
  say("write track data: error after %ld bytes\n", runDone + fault.atByte);
  sayError("cdrecord-dummy: A write error occured.\n");
  sayError("cdrecord-dummy: Please properly read the error message above.\n");
}

// Writes one track; returns what it wrote. Throws WriteFault.
WrittenTrack writeTrack(const PreparedTrack& track, int number, const WritePlan& plan,
                        const Pace& pace, double speed) {
  DiscWriter writer(plan, pace);
  TrackReader reader(track);
  std::vector<char> buffer(kChunkBytes);
  long total = track.bytes();
  int fifo = track.path.empty() ? 98 : 100;
  long read = 0, lastMB = -1;
  for (;;) {
    long n = reader.read(buffer.data(), kChunkBytes);
    if (n == 0) break;
    writer.write(buffer.data(), n);
    read += n;
    if (megabytes(writer.written()) != lastMB) {
      lastMB = megabytes(writer.written());
      printProgress(number, writer.written(), total, fifo, speed);
    }
  }
  if (track.dataBytes >= 0 && read < track.dataBytes)
    sayError("\ncdrecord-dummy: WARNING: input ended %ld bytes early, padding the track.\n",
             track.dataBytes - read);
  // Zeros up to the end of the track: short input, the last block, padding.
  long end =
      total >= 0 ? total : (read + track.blockBytes - 1) / track.blockBytes * track.blockBytes;
  std::fill(buffer.begin(), buffer.end(), 0);
  while (writer.written() < end) {
    long n = std::min(kChunkBytes, end - writer.written());
    writer.write(buffer.data(), n);
  }
  printProgress(number, writer.written(), total >= 0 ? total : writer.written(), fifo, speed);
  say("\n");
  WrittenTrack written;
  written.bytes = writer.written();
  written.blocks = written.bytes / track.blockBytes;
  written.audio = track.request.audio;
  say("Track %02d: Total bytes read/written: %ld/%ld (%ld sectors).\n", number, read, written.bytes,
      written.blocks);
  return written;
}

}  // namespace

int runWrite(CdrecordContext& context) {
  const CdrecordOptions& options = context.options;
  std::vector<PreparedTrack> tracks = prepareTracks(options, context.set);
  if (!options.blank.empty() && !blankDisc(context, options.blank)) return kCdrecordFailure;
  Pace pace = Pace::fromEnvironment();
  RunSetup setup = checkDrive(context, tracks);
  const Disc& disc = setup.disc;
  pace.sleepSeconds(setup.waited);
  bool dvd = disc.info().dvd;
  bool tao = !options.dao && !dvd;
  bool dummy = options.dummy;

  std::vector<long> lengths;
  long runBytes = 0;
  bool unknown = false;
  for (const PreparedTrack& track : tracks) {
    lengths.push_back(track.blocks() < 0 ? 0 : track.blocks());
    if (track.bytes() < 0)
      unknown = true;
    else
      runBytes += track.bytes();
  }
  std::vector<long> starts = disc.plannedStarts(lengths, tao);
  long needed = starts.back() + lengths.back() + (tao ? kRunOut : 0) - disc.nextWritable();
  long current = disc.freeBlocks();
  if (unknown) runBytes = current * 2048;

  printTrackAnnouncements(tracks);
  long totalHundredths = needed * 100 / 75;
  say("Total size:     %4ld MB (%02ld:%02ld.%02ld) = %ld sectors\n", megabytes(needed * 2048),
      totalHundredths / 6000, totalHundredths / 100 % 60, totalHundredths % 100, needed);
  long leadOut = disc.nextWritable() + needed;
  say("Lout start:     %4ld MB (%02ld:%02ld/%02ld) = %ld sectors\n", megabytes(leadOut * 2048),
      (leadOut + 150) / 4500, (leadOut + 150) / 75 % 60, (leadOut + 150) % 75, leadOut);
  say("Current Secsize: 2048\n");
  printAtipBlock(disc);
  say("Blocks total: %ld Blocks current: %ld Blocks remaining: %ld\n", disc.capacity(), current,
      current - needed);
  if (!unknown && needed > current) {
    sayError("cdrecord-dummy: WARNING: Data may not fit on current disk.\n");
    if (!options.overburn) {
      sayError(
          "cdrecord-dummy: Notice: Use -overburn option to write more than the official disk "
          "capacity.\n");
      sayError("cdrecord-dummy: Notice: Most CD-writers do overburning only on SAO or RAW mode.\n");
      releaseDrive(context, disc, nullptr, tao, 0, false);
      throw SimError("Data does not fit on current disk.");
    }
    sayError(
        "cdrecord-dummy: Notice: Overburning active. Trying to write more than the official disk "
        "capacity.\n");
  }
  if (options.burnfree) say("Turning BURN-Free on\n");
  say("Speed set to %d KB/s\n", setup.speed * (dvd ? 1385 : 176));
  say("Starting to write CD/DVD at speed %5.1f in %s %s mode for %s session.\n",
      static_cast<double>(setup.speed), dummy ? "dummy" : "real", tao ? "TAO" : "SAO",
      options.multi ? "multi" : "single");
  graceCountdown(options.gracetime, dummy, pace);
  for (const PreparedTrack& track : tracks) {
    if (track.path.empty())
      say("Waiting for reader process to fill input buffer ... input buffer ready.\n");
  }
  if (options.burnfree) say("BURN-Free is ON.\n");
  say("Performing OPC...\n");
  if (!tao) {
    say("Sending CUE sheet...\n");
    if (options.text) say("Writing CD-Text.\n");
    say("Writing pregap for track 1 at -150\n");
  }

  // Blocks up to the physical end of the medium; overburning gets 5% more.
  long physicalEnd = disc.nextWritable() + current + (options.overburn ? disc.capacity() / 20 : 0);
  std::vector<Track> session;
  long runDone = 0;
  double seconds = 0;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const PreparedTrack& track = tracks[i];
    int number = static_cast<int>(i) + 1;
    if (tao) say("Starting new track at sector: %ld\n", starts[i]);
    WritePlan plan;
    if (!dummy)
      plan.path = track.request.audio ? context.set.audioFile(context.drive, disc.serial())
                                      : context.set.dataFile(context.drive, disc.serial());
    plan.startByte = starts[i] * track.blockBytes;
    plan.runBytes = runBytes;
    plan.runDoneBefore = runDone;
    plan.limitBytes = (physicalEnd - starts[i]) * track.blockBytes;
    double oneX = dvd ? kDvdBytesPerSecond : kCdBytesPerSecond * track.blockBytes / kDataBlockBytes;
    plan.bytesPerSecond = oneX * setup.speed;
    plan.faults = setup.faults;
    WrittenTrack written;
    try {
      written = writeTrack(track, number, plan, pace, setup.speed);
    } catch (const WriteFault& fault) {
      printFailure(fault, starts[i], runDone);
      releaseDrive(context, disc, nullptr, tao, 0, true);
      return kCdrecordFailure;
    }
    runDone += written.bytes;
    seconds += written.bytes / plan.bytesPerSecond;
    Track recorded;
    recorded.blocks = written.blocks;
    recorded.audio = written.audio;
    session.push_back(recorded);
  }
  say("Writing  time: %8.3fs\n", seconds);
  say("Average write speed %5.1fx.\n", static_cast<double>(setup.speed));
  say("Min drive buffer fill was 99%%\n");
  say("Fixating...\n");
  // Lead-in and lead-out: 11250 blocks for the first session, 6750 after.
  long leadBlocks = disc.blank() ? 11250 : 6750;
  double fixation = dvd ? 30.0 / setup.speed : static_cast<double>(leadBlocks) / 75 / setup.speed;
  pace.sleepSeconds(fixation);
  say("Fixating time: %8.3fs\n", fixation);
  long puts = runDone / 63488 + 1;
  sayError("cdrecord-dummy: fifo had %ld puts and %ld gets.\n", puts, puts);
  sayError("cdrecord-dummy: fifo was 0 times empty and %ld times full, min fill was 97%%.\n",
           puts / 2);
  releaseDrive(context, disc, &session, tao, runDone, false);
  return 0;
}

}  // namespace qvl::sim
