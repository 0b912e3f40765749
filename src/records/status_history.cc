// SPDX-License-Identifier: GPL-2.0-or-later
#include "records/status_history.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "config/config.h"
#include "core/exception.h"
#include "core/html_text.h"
#include "core/path_text.h"
#include "core/string.h"
#include "log/log.h"

namespace {

constexpr int kLogFields = 12;
// The mark of a disc that carries a manifest, in its result cell.
constexpr char kManifestMark[] = " (<i18n>manifest</i18n>)";

// a + b without overflow (sizes read back from a file may be anything).
long long saturatingAdd(long long a, long long b) {
  if (b > 0 && a > LLONG_MAX - b) return LLONG_MAX;
  return a + b;
}

// The size cell: kilobytes up to 1024, whole megabytes above.
void appendSize(std::string& out, long long sizeKB) {
  if (sizeKB <= 1024) {
    out += std::to_string(sizeKB) + " KB";
  } else {
    out += std::to_string(sizeKB / 1024) + " MB";
  }
}

void appendCell(std::string& out, const char* text) {
  out += kCellOpen;
  appendHtmlEscaped(out, text);
  out += kCellClose;
}

// Reads one line of at most Status::kMaxLogLineLength bytes into line (the
// newline dropped). Returns false at the end of the file; *tooLong tells a
// longer line, which is consumed whole.
bool readLogLine(FILE* file, char* line, bool* tooLong) {
  int length = 0;
  int c = EOF;
  *tooLong = false;
  while ((c = getc_unlocked(file)) != EOF && c != '\n') {
    if (length < Status::kMaxLogLineLength) {
      line[length++] = static_cast<char>(c);
    } else {
      *tooLong = true;
    }
  }
  line[length] = '\0';
  return c != EOF || length > 0 || *tooLong;
}

// One sessions log line cut into its fields (in place).
struct LogLine {
  const char* date = "";
  const char* time = "";
  const char* user = "";
  long long sizeKB = 0;
  const char* result = "";
  const char* info[4] = {"", "", "", ""};
  bool manifest = false;  // the job type carries the manifest's "M"
};

void underscoresToBlanks(char* text) {
  for (char* c = text; *c != '\0'; c++) {
    if (*c == '_') *c = ' ';
  }
}

// Fields are separated by runs of blanks and tabs (a CR of an edited file
// too). A line needs the eight fields up to the result and a size field of
// decimal digits; false for anything else.
bool parseLogLine(char* line, LogLine* out) {
  char* fields[kLogFields];
  int count = 0;
  char* save = nullptr;
  for (char* f = strtok_r(line, " \t\r", &save); f != nullptr && count < kLogFields;
       f = strtok_r(nullptr, " \t\r", &save)) {
    fields[count++] = f;
  }
  if (count < 8) return false;
  const char* size = fields[5];
  if (*size < '0' || *size > '9') return false;
  errno = 0;
  long long bytes = strtoll(size, nullptr, 10);
  if (errno == ERANGE) return false;
  out->date = fields[0];
  out->time = fields[1];
  out->user = fields[2];
  out->sizeKB = bytes / 1024;
  out->manifest = strchr(fields[6], 'M') != nullptr;
  underscoresToBlanks(fields[7]);
  out->result = fields[7];
  for (int i = 0; i < 4 && 8 + i < count; i++) {
    underscoresToBlanks(fields[8 + i]);
    out->info[i] = fields[8 + i];
  }
  return true;
}

// A date of eight digits (yyyymmdd) as "yyyy-mm-dd"; others as they are.
std::string readableDate(const char* date) {
  std::string d = date == nullptr ? "" : date;
  bool digits = d.size() == 8 && d.find_first_not_of("0123456789") == std::string::npos;
  return digits ? d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) : d;
}

}  // namespace

Status::Status() { Log::get().print(4, "Status::Status()"); }

Status& Status::get() {
  static Status status;
  return status;
}

void Status::addSession(const char* date, const char* time, const char* user, long long sizeKB,
                        const char* result, const char* const info[4], bool manifest) {
  Config* config = Config::get();
  bool showUsers = config->getActiveBoolean("showUsers");
  bool projectInfo = config->getActiveBoolean("askForProjectInfo");
  // Everything after the number cell is built before the lock.
  std::string rest;
  rest.reserve(512);
  appendCell(rest, readableDate(date).c_str());
  appendCell(rest, time);
  rest += "<td align=\"center\" bgcolor=";
  rest += kCellColour;
  rest += ">";
  if (showUsers) {
    appendHtmlEscaped(rest, user);
  } else {
    rest += "<i18n>anonymous</i18n>";
  }
  rest += kCellClose;
  rest += "<td align=\"right\" bgcolor=";
  rest += kCellColour;
  rest += " nowrap=\"nowrap\">";
  appendSize(rest, sizeKB);
  rest += kCellClose;
  appendCell(rest, result);
  // Disc manifest: the mark goes inside the result cell.
  if (manifest) rest.insert(rest.size() - strlen(kCellClose), kManifestMark);
  if (projectInfo) {
    for (int i = 0; i < 4; i++) appendCell(rest, info[i]);
  }
  bool ok = result != nullptr && strstr(result, "OK") != nullptr;

  std::lock_guard<std::mutex> lock(mutex_);
  if (ok) {
    if (strlen(date) == 8) {
      goodPerDay_[date]++;
      if (goodPerDay_.size() > kDaysKept) goodPerDay_.erase(goodPerDay_.begin());
    }
    totals_.sessionsOk++;
    totals_.mbWritten = saturatingAdd(totals_.mbWritten, sizeKB / 1024);
    totals_.kbWritten = saturatingAdd(totals_.kbWritten, sizeKB);
  } else {
    totals_.sessionsFailed++;
  }
  sessionNumber_++;
  std::string& row = history_[(historyCount_ + historyStart_) % kHistorySize];
  row.assign(kCellOpen);
  row += std::to_string(sessionNumber_);
  row += kCellClose;
  row += rest;
  if (historyCount_ < kHistorySize) {
    historyCount_++;
  } else {
    historyStart_ = (historyStart_ + 1) % kHistorySize;
  }
}

void Status::loadHistory() {
  try {
    String dir(Config::get()->getActiveValue("logDir"));
    std::unique_ptr<String> path(joinPath(dir.cstr(), "sessions"));
    FILE* file = fopen(path->cstr(), "re");
    if (file != nullptr) {
      std::unique_ptr<FILE, int (*)(FILE*)> closer(file, fclose);
      char line[kMaxLogLineLength + 1];
      bool tooLong = false;
      while (readLogLine(file, line, &tooLong)) {
        LogLine fields;
        if (tooLong || !parseLogLine(line, &fields)) continue;
        addSession(fields.date, fields.time, fields.user, fields.sizeKB, fields.result, fields.info,
                   fields.manifest);
      }
    }
  } catch (Exception* e) {
    Log::get().write(1, EMPTY.append("Status::loadHistory: ")->append(e->getMessage()));
    delete e;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  totals_.sessionsOkBefore = totals_.sessionsOk;
  totals_.mbWrittenBefore = totals_.mbWritten;
  totals_.sessionsOk = 0;
  totals_.mbWritten = 0;
  totals_.kbWrittenBefore = totals_.kbWritten;
  totals_.kbWritten = 0;
  totals_.sessionsFailedBefore = totals_.sessionsFailed;
  totals_.sessionsFailed = 0;
}

void Status::addJobDuration(long long seconds) {
  if (seconds < 0) seconds = 0;
  int bucket = 0;
  while (bucket < kDurationBuckets && seconds > kDurationBounds[bucket]) bucket++;
  std::lock_guard<std::mutex> lock(mutex_);
  durations_.buckets[bucket]++;
  durations_.count++;
  durations_.sumSeconds = saturatingAdd(durations_.sumSeconds, seconds);
}

Status::Durations Status::getDurations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return durations_;
}

void Status::appendNewestRows(std::string& out, int limit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < limit && i < historyCount_; i++) {
    out += "<tr>";
    out += history_[(historyCount_ - 1 - i + historyStart_) % kHistorySize];
    out += "</tr>\n";
  }
}

Status::Totals Status::getTotals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return totals_;
}

int Status::getHistoryCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return historyCount_;
}

uint32_t Status::getSessionNumber() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessionNumber_;
}

void Status::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::string& row : history_) row.clear();
  historyCount_ = 0;
  historyStart_ = 0;
  sessionNumber_ = 0;
  totals_ = Totals();
  durations_ = Durations();
  goodPerDay_.clear();
}

std::map<std::string, int> Status::goodSessionsPerDay() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return goodPerDay_;
}
