// SPDX-License-Identifier: GPL-2.0-or-later
#include "writers/writer_health.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/errno_text.h"
#include "core/log_file_mode.h"
#include "core/owned_fd.h"
#include "log/log.h"
#include "log/log_escape.h"
#include "store/queue_waiter.h"

// Counts jobs, discs, failures and disc makers for each writer, quarantines a writer after too
// many failures in a row, and keeps the records in a text file of tab-separated lines. load
// replaces the records with those of the file; note and release change them under mutex_, raise
// changes_, and call save once the mutex is free. save takes its copy under mutex_ but writes
// under fileMutex_, so slow disk work does not hold up readers of the records.
const char WriterHealth::kFileName[] = "writerHealth";
const char WriterHealth::kOtherMaker[] = "other";
const char WriterHealth::kUnknownMaker[] = "unknown";

namespace {

// The file's first and last lines.
const char kHeader[] = "QVLserver writer health 1";
// The closing line lets parse tell a whole file from one that was cut off exactly at a line end.
const char kEnd[] = "end";

// A text as one field: cut to kMaxTextLength, and every byte that could
// split a field or a line ('%', tab, line ends, other control characters)
// or that is not ASCII written as %XX.
std::string encoded(const std::string& text) {
  std::string out;
  // The cut comes before the escaping, so the limit counts the original bytes, as the check in
  // decoded does. The escaped field can be up to three times as long.
  std::string cut = text.substr(0, WriterHealth::kMaxTextLength);
  // The bytes must be unsigned: 0xE9 becomes "%E9", while a negative char would be widened to
  // FFFFFFE9 by the format. A tab becomes "%09".
  for (unsigned char c : cut) {
    if (c < ' ' || c >= 127 || c == '%') {
      char escape[4];
      snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int hexDigit(char c) {
  // Only upper-case digits are accepted, the form that encoded writes.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool decoded(const std::string& field, std::string* out) {
  out->clear();
  for (size_t i = 0; i < field.size(); i++) {
    if (field[i] != '%') {
      *out += field[i];
      continue;
    }
    // Two characters must follow the percent sign: in "%4" i + 2 is 2 and the size is 2, so it is
    // refused; "%41" has size 3 and passes.
    if (i + 2 >= field.size()) return false;
    int high = hexDigit(field[i + 1]);
    int low = high < 0 ? -1 : hexDigit(field[i + 2]);
    if (low < 0) return false;
    *out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out->size() <= WriterHealth::kMaxTextLength;
}

bool number(const std::string& field, long long* out) {
  // 18 digits always fit a long long, so atoll cannot overflow. Signs and blanks are refused
  // below.
  if (field.empty() || field.size() > 18) return false;
  for (char c : field) {
    if (c < '0' || c > '9') return false;
  }
  *out = std::atoll(field.c_str());
  return true;
}

// Empty fields are kept, so two tabs in a row give an empty field between them. Even an empty line
// gives one field, which is why parse may look at f[0] unchecked.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// One "W" line into record.
bool parseWriter(const std::vector<std::string>& f, WriterHealth::Record* record) {
  long long inRow = 0;
  long long quarantined = 0;
  // The field count is tested first, so the indexes after it are in range. The run of failures is
  // bounded before it is narrowed to int. A refused line may leave the record half filled, but
  // parse then drops all the records.
  if (f.size() != 9 || !decoded(f[1], &record->id) || record->id.empty() ||
      !decoded(f[2], &record->description) || !number(f[3], &record->jobs) ||
      !number(f[4], &record->discs) || !number(f[5], &record->failures) ||
      !number(f[6], &record->mbWritten) || !number(f[7], &inRow) || inRow > 1000000 ||
      !number(f[8], &quarantined) || quarantined > 1) {
    return false;
  }
  record->failuresInRow = static_cast<int>(inRow);
  record->quarantined = quarantined == 1;
  return true;
}

bool parseError(const std::vector<std::string>& f, WriterHealth::Record* record) {
  WriterHealth::ErrorEntry entry;
  if (f.size() != 4 || !number(f[1], &entry.when) || !decoded(f[2], &entry.message) ||
      !decoded(f[3], &entry.sense) ||
      record->errors.size() >= static_cast<size_t>(WriterHealth::kMaxErrors)) {
    return false;
  }
  record->errors.push_back(entry);
  return true;
}

bool parseMaker(const std::vector<std::string>& f, WriterHealth::Record* record) {
  std::string maker;
  WriterHealth::MakerCounts counts;
  // A maker named twice is refused rather than overwritten. The size test uses > and not >=,
  // because a record may hold kMaxMakers makers and one more entry for kOtherMaker.
  if (f.size() != 4 || !decoded(f[1], &maker) || maker.empty() || !number(f[2], &counts.written) ||
      !number(f[3], &counts.failed) || record->makers.count(maker) != 0 ||
      record->makers.size() > static_cast<size_t>(WriterHealth::kMaxMakers)) {
    return false;
  }
  record->makers[maker] = counts;
  return true;
}

// The maker a disc is counted under: its own while the writer has room
// for it, else kOtherMaker.
std::string countedMaker(const WriterHealth::Record& record, const std::string& maker) {
  std::string name = maker.empty() ? WriterHealth::kUnknownMaker : maker;
  // Cut as encoded cuts it, so that the name in memory and the name read back from the file are
  // the same key.
  name = name.substr(0, WriterHealth::kMaxTextLength);
  if (record.makers.count(name) != 0) return name;
  // The collecting entry does not use up a place of the makers counted by name.
  size_t own = record.makers.size() - record.makers.count(WriterHealth::kOtherMaker);
  return own < static_cast<size_t>(WriterHealth::kMaxMakers) ? name : WriterHealth::kOtherMaker;
}

// Writes text to path through a new file beside it, synced and renamed
// over it. False (errno tells why) when that failed; path is then as
// it was.
bool replaceFile(const std::string& path, const std::string& text) {
  // The new file lies in the same directory, so rename can replace the old one in a single step
  // and a reader sees either the old or the new content.
  std::string fresh = path + ".new";
  // The mode of the other record files in logDir (the umask may narrow
  // it on creation, so it is set again).
  OwnedFd fd(
      open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kLogFileMode));
  if (!fd.valid()) return false;
  (void)!fchmod(fd.get(), kLogFileMode);
  size_t done = 0;
  // write may take only part of the text, so the loop goes on from where it stopped.
  while (done < text.size()) {
    ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The data is synced before the rename; otherwise a crash could leave the final name on a file
  // whose content never reached the disk.
  bool ok = done == text.size() && fsync(fd.get()) == 0;
  // Closing and unlinking can change errno, so the value the caller will report is kept aside.
  // When it is the rename that fails, its errno is taken instead.
  int saved = errno;
  fd.reset();
  if (!ok || rename(fresh.c_str(), path.c_str()) != 0) {
    if (ok) saved = errno;
    unlink(fresh.c_str());
    errno = saved;
    return false;
  }
  return true;
}

// The whole file at path into text, at most kMaxFileBytes. False when it
// cannot be read; *tooLong when it is larger.
bool readFile(const std::string& path, std::string* text, bool* tooLong) {
  *tooLong = false;
  OwnedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return false;
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buffer, static_cast<size_t>(n));
    // Reading stops soon after the limit, so a huge file cannot fill the memory. The result is
    // still true: load then treats the file as damaged, not as unreadable.
    if (text->size() > WriterHealth::kMaxFileBytes) {
      *tooLong = true;
      return true;
    }
  }
}

void logLine(int level, const std::string& text) {
  Log::get().write(level, appendForLog(EMPTY.append(""), text.c_str()));
}

}  // namespace

WriterHealth& WriterHealth::get() {
  // The object is never deleted, so it can still be used while the program is ending.
  static WriterHealth* health = new WriterHealth();
  return *health;
}

std::string WriterHealth::format(const std::vector<Record>& records) {
  std::string out = std::string(kHeader) + "\n";
  for (const Record& r : records) {
    // The order and number of these nine fields must match parseWriter. The E and M lines that
    // follow belong to this W line, as parse adds them to the last record.
    out += "W\t" + encoded(r.id) + "\t" + encoded(r.description) + "\t" + std::to_string(r.jobs) +
           "\t" + std::to_string(r.discs) + "\t" + std::to_string(r.failures) + "\t" +
           std::to_string(r.mbWritten) + "\t" + std::to_string(r.failuresInRow) + "\t" +
           (r.quarantined ? "1" : "0") + "\n";
    for (const ErrorEntry& e : r.errors) {
      out += "E\t" + std::to_string(e.when) + "\t" + encoded(e.message) + "\t" + encoded(e.sense) +
             "\n";
    }
    for (const auto& [maker, counts] : r.makers) {
      out += "M\t" + encoded(maker) + "\t" + std::to_string(counts.written) + "\t" +
             std::to_string(counts.failed) + "\n";
    }
  }
  return out + kEnd + "\n";
}

// Takes the whole text or nothing: out is set only after each line and the closing line have been
// accepted, so a refused text leaves it as it was.
bool WriterHealth::parse(const std::string& text, std::vector<Record>* out) {
  std::vector<Record> records;
  size_t start = 0;
  bool header = false;
  bool ended = false;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos || ended) return false;  // a cut last line, or after the end
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!header) {
      if (line != kHeader) return false;
      header = true;
      continue;
    }
    if (line == kEnd) {
      ended = true;
      continue;
    }
    std::vector<std::string> f = fieldsOf(line);
    bool ok = false;
    // One W line too many matches no branch, leaves ok false and refuses the text. So does an E or
    // M line before the first W line.
    if (f[0] == "W" && records.size() < static_cast<size_t>(kMaxRecords)) {
      records.emplace_back();
      ok = parseWriter(f, &records.back());
      // The new id is compared with all the earlier ones; a duplicate would make lookups by id
      // depend on the order.
      for (size_t i = 0; ok && i + 1 < records.size(); i++) ok = records[i].id != records.back().id;
    } else if (f[0] == "E" && !records.empty()) {
      ok = parseError(f, &records.back());
    } else if (f[0] == "M" && !records.empty()) {
      ok = parseMaker(f, &records.back());
    }
    if (!ok) return false;
  }
  if (!ended) return false;
  *out = std::move(records);
  return true;
}

// A damaged file is renamed aside so that the next save does not overwrite it. A file that does
// not exist is the normal first start and is not logged. In both cases the records begin empty.
void WriterHealth::load(const std::string& dir) {
  std::string path = dir + "/" + kFileName;
  std::string text;
  bool tooLong = false;
  std::vector<Record> records;
  if (readFile(path, &text, &tooLong)) {
    if (tooLong || !parse(text, &records)) {
      records.clear();
      std::string aside = path + ".damaged";
      bool moved = rename(path.c_str(), aside.c_str()) == 0;
      logLine(1, "the writer health file " + path + " is damaged and was " +
                     (moved ? "moved to " + aside : std::string("left as it is")) +
                     "; the records start afresh");
    }
  } else if (errno != ENOENT) {
    logLine(1, "the writer health file " + path + " cannot be read (" + errnoText(errno) +
                   "); the records start afresh");
  }
  // The file has been read and checked before the mutex is taken, so other threads wait only for
  // the exchange.
  std::lock_guard<std::mutex> lock(mutex_);
  dir_ = dir;
  records_ = std::move(records);
  changes_++;
  recountQuarantined();
}

std::string WriterHealth::dir() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dir_;
}

// The caller must hold mutex_. The reference lasts only until records_ next grows or shrinks.
WriterHealth::Record& WriterHealth::recordOf(const std::string& id) {
  for (Record& r : records_) {
    if (r.id == id) return r;
  }
  // A full list drops its first entry, the one added longest ago, however recently it was used.
  if (records_.size() >= static_cast<size_t>(kMaxRecords)) records_.erase(records_.begin());
  records_.emplace_back();
  records_.back().id = id.substr(0, kMaxTextLength);
  return records_.back();
}

bool WriterHealth::note(const std::string& id, const std::string& description,
                        const Outcome& outcome, int quarantineAfter) {
  bool nowQuarantined = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Record& r = recordOf(id);
    r.description = description.substr(0, kMaxTextLength);
    r.jobs++;
    // countedMaker has chosen the name before the entry is created, so the new maker is not
    // counted against its own limit.
    MakerCounts& maker = r.makers[countedMaker(r, outcome.maker)];
    if (outcome.written) {
      r.discs++;
      r.mbWritten += outcome.mb;
      // One written disc ends the run of failures but does not lift a quarantine; release does
      // that.
      r.failuresInRow = 0;
      maker.written++;
    } else {
      r.failures++;
      r.failuresInRow++;
      maker.failed++;
      r.errors.push_back(ErrorEntry{static_cast<long long>(outcome.when),
                                    outcome.message.substr(0, kMaxTextLength),
                                    outcome.sense.substr(0, kMaxTextLength)});
      if (r.errors.size() > static_cast<size_t>(kMaxErrors)) r.errors.erase(r.errors.begin());
      // A limit of 0 or less turns quarantining off. With a limit of 3, the third failure in a row
      // sets the mark and makes note return true; a fourth finds it set and returns false.
      if (quarantineAfter > 0 && !r.quarantined && r.failuresInRow >= quarantineAfter) {
        r.quarantined = true;
        nowQuarantined = true;
      }
    }
    changes_++;
    recountQuarantined();
  }
  // save locks mutex_ itself, and a std::mutex must not be locked twice by one thread, so the
  // block above has to end first.
  save();
  return nowQuarantined;
}

// The caller must hold mutex_. Counting afresh also covers a quarantined record that recordOf has
// dropped.
void WriterHealth::recountQuarantined() {
  int count = 0;
  for (const Record& r : records_) {
    if (r.quarantined) count++;
  }
  quarantinedCount_.store(count);
}

bool WriterHealth::quarantined(const std::string& id) const {
  // While no writer is quarantined, the answer comes without the lock and the search.
  if (!anyQuarantined()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Record& r : records_) {
    if (r.id == id) return r.quarantined;
  }
  return false;
}

bool WriterHealth::release(const std::string& id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Record* found = nullptr;
    for (Record& r : records_) {
      if (r.id == id) found = &r;
    }
    if (found == nullptr || !found->quarantined) return false;
    found->quarantined = false;
    // Without this reset the run would still be at the limit, and a single further failure would
    // quarantine the writer again.
    found->failuresInRow = 0;
    changes_++;
    recountQuarantined();
  }
  save();
  // Jobs that waited for it may have their turn now.
  QueueWaiter::notifyAll();
  return true;
}

// Returns a copy, so the caller can go through it without the mutex while other threads note
// results.
std::vector<WriterHealth::Record> WriterHealth::records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

void WriterHealth::save() {
  std::string text;
  std::string dir;
  unsigned long long change = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dir_.empty()) return;
    text = format(records_);
    dir = dir_;
    // The number is taken together with the text, so it tells exactly which state the text holds.
    change = changes_;
  }
  // Two threads may get here in the wrong order: if change 6 is written first, the thread holding
  // change 5 finds written_ at 6 and leaves the newer file alone.
  std::lock_guard<std::mutex> lock(fileMutex_);
  // A later state may have been written already by another thread.
  if (change <= written_) return;
  std::string path = dir + "/" + kFileName;
  if (!replaceFile(path, text)) {
    logLine(1, "the writer health file " + path + " cannot be written: " + errnoText(errno));
    return;
  }
  // Reached only after a successful write. After a failed one the next save writes the full state
  // again, so nothing is lost while the daemon runs.
  written_ = change;
}
