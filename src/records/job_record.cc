// SPDX-License-Identifier: GPL-2.0-or-later
#include "records/job_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "config/config.h"
#include "core/env.h"
#include "core/log_file_mode.h"
#include "core/path_text.h"
#include "core/record_field.h"
#include "protocol/account_mail.h"
#include "protocol/server.h"
#include "protocol/timestamp_text.h"
#include "records/notification.h"
#include "records/status_history.h"
#include "writers/writer_state.h"

namespace {

// Longest stored texts (characters): a record stays well within the line
// length the history reads back.
constexpr size_t kMaxStoredUser = 256;
constexpr size_t kMaxStoredResult = 1024;
constexpr size_t kMaxStoredInfo = 512;

// Appends text to the file at path in one write. A file whose last line
// was cut short (a crash, a full disk) first gets its newline, so that the
// new record stays a line of its own. A file that cannot be opened is
// skipped.
void appendRecord(const String& dir, const char* name, const std::string& text) {
  std::unique_ptr<String> path(joinPath(dir.cstr(), name));
  int fd = openLogFile(path->cstr(), O_RDWR);
  if (fd < 0) return;
  std::string out;
  struct stat st;
  char last = '\n';
  if (fstat(fd, &st) == 0 && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 &&
      last != '\n') {
    out = "\n";
  }
  out += text;
  const char* data = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t n = write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data += n;
    left -= static_cast<size_t>(n);
  }
  close(fd);
}

std::string sessionsLine(Server& connection, const char* stamp, const WriterState& writer,
                         time_t now, long long sizeKB, const char* jobType, const char* result,
                         const char* const info[4], bool projectInfo) {
  char head[512];
  snprintf(head, sizeof head, "%s %-20s ", stamp,
           recordField(connection.getUserID().cstr(), kMaxStoredUser).c_str());
  std::string line = head;
  char duration[kDurationTextSize];
  line += durationText(connection.getJobStart() - connection.getSessionStart(), duration);
  line += ' ';
  line += durationText(now - writer.startTime.load(), duration);
  line += ' ';
  line += std::to_string(sizeKB * 1024);
  line += ' ';
  line += recordField(jobType, kMaxStoredResult);
  line += ' ';
  line += recordField(result, kMaxStoredResult);
  if (projectInfo) {
    for (int i = 0; i < 4; i++) {
      line += ' ';
      line += recordField(info[i], kMaxStoredInfo);
    }
  }
  line += '\n';
  return line;
}

// The line has nine figures; the last is the writer's speed (the writer's
// number is not part of it).
std::string discInfoLine(const WriterState& writer, const char* result) {
  const DiscInfo& disc = writer.disc;
  char head[256];
  snprintf(head, sizeof head, "%-4d %4d %4d %14s %2s %6d %6d %6d %2d",
           disc.manufacturerIndex.load(), -1, -1, "unknown", disc.erasable.load() ? "RW" : "R",
           disc.blocksTotal.load(), disc.blocksCurrent.load(), disc.blocksRemaining.load(),
           disc.speed.load());
  return std::string(head) + " " + recordField(result, kMaxStoredResult) + "\n";
}

// One line on the mail program's standard input: the connection's start,
// the user, the job type and the result (jobMailText).
void sendErrorMail(const String& mailProgram, const String& address, Server& connection,
                   const char* jobType, const char* result) {
  std::string text =
      jobMailText(connection.getStartTime(), connection.getUserID().cstr(), jobType, result);
  sendMail(mailProgram.cstr(), "CD-Writer-Error", address.cstr(), text.c_str());
}

}  // namespace

std::string setDiscText(const BurnOptions& options) {
  if (options.setDiscs <= 0) return "";
  return " (disc " + std::to_string(options.setDisc) + " of " + std::to_string(options.setDiscs) +
         ")";
}

long long writtenKB(const DiscInfo& disc) {
  long long current = disc.blocksCurrent.load();
  long long remaining = disc.blocksRemaining.load();
  if (remaining >= current) return 0;
  return (current - remaining) * (disc.sectorSize.load() / 512) / 2;
}

std::mutex& sessionsLogMutex() {
  static std::mutex mutex;
  return mutex;
}

void recordJob(Server& connection, const char* jobType, const char* result) {
  Config* config = Config::get();
  String dir(config->getActiveValue("logDir"));
  bool projectInfo = config->getActiveBoolean("askForProjectInfo");
  bool failed = strcmp(result, "OK") != 0;
  String address(failed ? config->getEMailOnError() : String());
  String mailProgram(address.length() > 0 ? config->getActiveValue("mailPath") : String());
  // The writer comes first: without one nothing is written, not even a
  // part of a line.
  int index = findWriter();
  const WriterState& writer = writerStates()[index];

  time_t now = Env::get()->now();
  char stamp[kTimestampTextSize];
  timestampText(now, stamp);
  long long sizeKB = writtenKB(writer.disc);
  BurnOptions& options = connection.getOptions();
  const char* info[4] = {options.projectFrom.cstr(), options.projectTo.cstr(),
                         options.projectLabel.cstr(), options.projectContents.cstr()};

  // Disc manifest: the job type of a data session written with one gets
  // an "M".
  bool manifest = options.manifest != 0 && jobType[0] == 'S' && !failed;
  std::string type = std::string(jobType) + (manifest ? "M" : "");
  jobType = type.c_str();
  // Archive sets: the sessions log and the history tell which disc of the
  // set it was, after the result (which stays "OK" for the notices).
  std::string recorded = std::string(result) + setDiscText(options);
  appendRecord(dir, "sessions",
               sessionsLine(connection, stamp, writer, now, sizeKB, jobType, recorded.c_str(), info,
                            projectInfo));
  if (address.length() > 0) sendErrorMail(mailProgram, address, connection, jobType, result);

  std::string user =
      std::string(connection.getUserID().cstr()) + "@" + connection.getPeerName().cstr();
  std::string date(stamp, 8);
  // The time without the blank that separates it from the date.
  const char* time = strlen(stamp) > 9 ? stamp + 9 : "";
  Status::get().addSession(date.c_str(), time, user.c_str(), sizeKB, recorded.c_str(), info,
                           manifest);
  Status::get().addJobDuration(static_cast<long long>(now - writer.startTime.load()));

  appendRecord(dir, "CDinfos", discInfoLine(writer, result));

  // The optional success mail to the owner and POST to notifyURL: queued
  // for the notifier's thread, never waited for here.
  notifyJobEnd(connection, index, jobType, result, sizeKB * 1024);
}
