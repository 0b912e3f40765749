// SPDX-License-Identifier: GPL-2.0-or-later
// The runtime record of every writer: who holds it, what it is doing and
// what is known of the disc in it. writerStates() is the one table of
// kMaxWriters entries (index = writer number - 1), created at start with
// every entry free.
//
// Threads: an entry is written only by the thread that owns the writer
// (owner), and the reservation free -> reserved is decided under the
// WriterQueues mutex. The status page, the writer status lines and the
// job records read entries from other threads without a lock, so every
// field is an atomic number or a SharedText: a reader may see a row that
// is being changed (one figure old, another new) but never a torn value.
#ifndef QVL_WRITERS_WRITER_STATE_H_
#define QVL_WRITERS_WRITER_STATE_H_

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "core/string.h"

class Server;

// A text written by one thread and read by others: each access copies
// under a short lock.
class SharedText {
 public:
  SharedText() = default;
  explicit SharedText(const char* text) { value_.assign(text); }
  SharedText(const SharedText&) = delete;
  SharedText& operator=(const SharedText&) = delete;

  void set(const char* text);
  // A new String owned by the caller.
  String* get() const;
  // Appends the text to out (no allocation once out has room).
  void appendTo(std::string& out) const;
  bool startsWith(const char* prefix) const;
  bool equals(const char* text) const;

 private:
  mutable std::mutex mutex_;
  String value_;  // guarded by mutex_
};

// What is known of the medium in a writer. Reset values in resetDiscInfo.
struct DiscInfo {
  DiscInfo() { reset(); }
  DiscInfo(const DiscInfo&) = delete;
  DiscInfo& operator=(const DiscInfo&) = delete;

  // Every field back to its reset value.
  void reset();

  std::atomic<int> status;  // -1 unknown, 1 empty disc, 0 disc with data
  std::atomic<int> blocksTotal;
  std::atomic<int> blocksCurrent;
  std::atomic<int> blocksRemaining;
  std::atomic<int> sectorSize;    // bytes per block
  std::atomic<int> imageSectors;  // size of the image to write, 2048-byte sectors
  std::atomic<bool> closed;       // written as a single, closed session
  std::atomic<bool> erasable;
  std::atomic<int> imageKB;  // kilobytes mkisofs reports as written
  std::atomic<bool> firstTrackData;
  std::atomic<int> lastSessionStart;  // first figure of -msinfo
  std::atomic<int> nextWritable;      // second figure of -msinfo
  std::atomic<int> manufacturerIndex;
  SharedText mediumType;  // "CD-R", "CD-RW", "DVD+RW", ...
  SharedText mediumId;    // preparer text found on the disc
  // The medium's manufacturer as the tools report it: the ATIP
  // "Manufacturer:" of a CD, the "Media ID:" of a DVD or BD; "" unknown.
  SharedText maker;
  // The last sense a drive reported in the current copy ("3/0C/00 write
  // error", senseText); "" when none. The engine empties it before it
  // writes.
  SharedText sense;
  std::atomic<int> speed;  // writing speed announced by the tool
  // The DVD writing tool reloaded the tray after writing, so the drive has
  // read the new disc already (the verification needs no eject and load).
  std::atomic<bool> trayReloaded;
};

// The longest manufacturer text kept (bytes): the tools print short
// names; a longer text is cut.
constexpr size_t kMaxMakerLength = 64;
// A manufacturer as a tool printed it, made fit for DiscInfo::maker: blanks
// at either end taken off, control characters made blanks, cut to
// kMaxMakerLength.
std::string makerText(const char* text);

// A drive's sense as the health records keep it: key, code and qualifier
// in hexadecimal, "3/0C/00", and the text the tool gave (made fit as
// makerText does; none when empty).
std::string senseText(int key, int code, int qualifier, const char* text);

struct WriterState {
  // The state codes of `state`.
  enum {
    kFree = 0,
    kReserved = 1,
    kBlanking = 2,
    kCreatingImage = 3,
    kWriting = 4,
    kFixating = 5,
    kVerifying = 6,
    kReading = 7,
  };

  WriterState() { reset(); }
  WriterState(const WriterState&) = delete;
  WriterState& operator=(const WriterState&) = delete;

  // Free, no owner, no reserving user, fifo 100, the disc at its reset
  // values.
  void reset();

  std::atomic<int> fifo;               // buffer fill level of the tool, percent
  std::atomic<Server*> connection;     // the connection that reserved it
  std::atomic<std::thread::id> owner;  // the thread that owns it
  std::atomic<int> state;
  std::atomic<int> percent;            // progress of the current step
  std::atomic<time_t> reservationEnd;  // the wait for a disc ends here
  std::atomic<bool> burnFreeCapable;
  DiscInfo disc;
  std::atomic<time_t> startTime;  // start of the current job on this writer
  // userID "@" peerName of the reserving connection, set with connection by
  // the reservation: the status page shows it without touching the
  // connection object, which another thread owns and may end at any time.
  SharedText reservedBy;
  // The medium ("CD-R", "DVD+RW", ...; "" for a reader) and the volume
  // name of the job that reserved the writer, set with reservedBy, for
  // the status page.
  SharedText jobMedium;
  SharedText jobVolume;
  // Archive sets: the job writes disc jobSetDisc of jobSetDiscs (0 and 0
  // for a disc of its own), set with jobVolume.
  std::atomic<int> jobSetDisc{0};
  std::atomic<int> jobSetDiscs{0};
  // The tool of the current step when it is not the one the medium names
  // (cdrdao writing a disc copy); "" otherwise. For the status page.
  SharedText stepTool;
};

constexpr int kMaxWriters = 20;

// The table of kMaxWriters entries.
WriterState* writerStates();

// The index of the entry whose state is not free and whose owner is the
// calling thread, scanned from 0. Throws Exception* "Internal error: Has
// no writer" when there is none.
int findWriter();

// writerStates()[index].disc.reset().
void resetDiscInfo(int index);

// The status word of a state code ("free" ... "reading"); "unknown" for
// other numbers.
const char* writerStateWord(int state);

#endif  // QVL_WRITERS_WRITER_STATE_H_
