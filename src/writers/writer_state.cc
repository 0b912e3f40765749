// SPDX-License-Identifier: GPL-2.0-or-later
#include "writers/writer_state.h"

#include <cstdio>

#include "core/exception.h"

// Keeps one record per writer in a process-wide table. A reservation stores the owning thread's id
// and a non-free state in an entry, and findWriter leads that thread back to it by those two
// fields. Each text locks its own mutex and each number is atomic on its own, so nothing here
// makes several fields change together. The text helpers turn tool output into one bounded line.
void SharedText::set(const char* text) {
  std::lock_guard<std::mutex> lock(mutex_);
  value_.assign(text);
}

String* SharedText::get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return new String(value_);
}

void SharedText::appendTo(std::string& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  out.append(value_.cstr(), static_cast<size_t>(value_.length()));
}

bool SharedText::startsWith(const char* prefix) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return value_.startsWith(prefix);
}

bool SharedText::equals(const char* text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return value_.equals(text);
}

// The constructor relies on this for the first values of the atomics, so a field added to the
// struct needs a line here too.
void DiscInfo::reset() {
  status = -1;
  blocksTotal = 0;
  blocksCurrent = 0;
  blocksRemaining = 0;
  sectorSize = 2048;
  imageSectors = 0;
  closed = false;
  erasable = false;
  imageKB = 0;
  firstTrackData = false;
  lastSessionStart = -1;
  nextWritable = -1;
  manufacturerIndex = -2;
  mediumType.set("CD-R");
  mediumId.set("");
  maker.set("");
  sense.set("");
  speed = 1;
  trayReloaded = false;
}

void WriterState::reset() {
  fifo = 100;
  connection = nullptr;
  owner = std::thread::id();
  state = kFree;
  percent = 0;
  reservationEnd = 0;
  burnFreeCapable = false;
  disc.reset();
  startTime = 0;
  reservedBy.set("");
  jobMedium.set("");
  jobVolume.set("");
  jobSetDisc = 0;
  jobSetDiscs = 0;
  stepTool.set("");
}

WriterState* writerStates() {
  static WriterState table[kMaxWriters];
  return table;
}

int findWriter() {
  WriterState* table = writerStates();
  std::thread::id self = std::this_thread::get_id();
  for (int i = 0; i < kMaxWriters; i++) {
    // Both tests count: releaseWriter sets the state free before it clears the owner, so an id
    // alone does not prove a reservation.
    if (table[i].state.load() != WriterState::kFree && table[i].owner.load() == self) return i;
  }
  throw new Exception("Internal error: Has no writer");
}

void resetDiscInfo(int index) { writerStates()[index].disc.reset(); }

std::string makerText(const char* text) {
  std::string out;
  const char* p = text;
  while (*p == ' ' || *p == '\t') p++;
  // The limit counts bytes before the trailing blanks go: "\tAB\x01C \nrest" gives "AB C".
  for (; *p != '\0' && *p != '\n' && out.size() < kMaxMakerLength; p++) {
    // With a signed char, bytes from 128 up would be negative and turn into blanks.
    unsigned char c = static_cast<unsigned char>(*p);
    out += c < ' ' || c == 127 ? ' ' : static_cast<char>(c);
  }
  size_t last = out.find_last_not_of(' ');
  return last == std::string::npos ? "" : out.substr(0, last + 1);
}

std::string senseText(int key, int code, int qualifier, const char* text) {
  char figures[32];
  // The masks bound the width as well: at most seven characters, 3, 12, 0 giving "3/0C/00".
  snprintf(figures, sizeof figures, "%X/%02X/%02X", key & 0xF, code & 0xFF, qualifier & 0xFF);
  std::string words = makerText(text);
  return words.empty() ? figures : std::string(figures) + " " + words;
}

const char* writerStateWord(int state) {
  static const char* const kWords[] = {"free",    "reserved", "blanking",  "creating image",
                                       "writing", "fixating", "verifying", "reading"};
  // The words stand in the order of the state codes, so a new code needs a word and a higher
  // bound.
  if (state < 0 || state > 7) return "unknown";
  return kWords[state];
}
