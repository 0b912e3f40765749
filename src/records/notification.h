// SPDX-License-Identifier: GPL-2.0-or-later
// Job notifications: when a job (or one copy of it) ends, an optional mail
// to the job's owner on success (item eMailOnSuccess, the address from the
// owner's account) and an optional HTTP POST of a JSON text to the address
// of the item notifyURL. The job only gathers a JobNotice and queues it;
// the process-wide JobNotifier (records/notifier.h) delivers it from its
// own thread, so that neither a slow mail program nor a silent web server
// ever delays a job.
//
// The texts of a notice come from outside (user names, volume IDs, failure
// messages): the JSON text escapes every one of them. The address may hold
// a secret token: it reaches the log only through loggableURL.
#ifndef QVL_RECORDS_NOTIFICATION_H_
#define QVL_RECORDS_NOTIFICATION_H_

#include <ctime>
#include <string>

class Server;

// What one finished job tells the outside world; the quarantine of a
// writer (event "writerQuarantined") goes out the same way, to the
// administrator instead of the job's owner.
struct JobNotice {
  std::string event = "jobEnd";  // "jobEnd" or "writerQuarantined"
  std::string writerName;        // the writer's description (a quarantine)
  int failuresInRow = 0;         // that quarantined it
  std::string user;              // the job's owner (the connection's user ID)
  std::string peer;              // the client's address
  std::string type;    // the job type of the sessions log: "S", "A", "I", "C", "D" appended
  std::string result;  // "OK" or the failure's message
  std::string volume;  // the volume ID asked for, "" for none
  std::string medium;  // "CD-R", "DVD+RW", ... as the writer found it
  int writer = -1;     // the writer's index
  long long writtenBytes = 0;
  long long capacityBytes = 0;  // of the medium
  time_t connectionStart = 0;
  time_t sessionStart = 0;  // 0: no upload session (a disc copy)
  time_t jobStart = 0;
  time_t writeStart = 0;
  time_t end = 0;

  // Where it goes: the mail program for the success mail ("" for no mail)
  // and the notifyURL in effect when the job ended ("" for no POST).
  std::string mailProgram;
  std::string url;
  // The administrator's address for the mail of a quarantine ("" for no
  // mail).
  std::string adminAddress;

  bool succeeded() const { return result == "OK"; }
};

// text as a JSON string, quotes included. Quote, backslash and control
// characters are escaped; valid UTF-8 is kept; every other byte is read as
// Latin-1 (the clients' character set without useUTF8) and written as
// \u00XX, so that the result is always valid JSON in UTF-8.
std::string jsonString(const char* text);

// The notice as one JSON object: event ("jobEnd"), user, peer, type,
// result, success, volume, medium, writer, writtenBytes, capacityBytes and
// the times sessionStart, jobStart, writeStart, end as UTC texts
// "YYYY-MM-DDThh:mm:ssZ" (null when not known). A quarantine
// ("writerQuarantined") adds writerName and failuresInRow; its result is
// the failure that quarantined the writer.
std::string jobNoticeJSON(const JobNotice& notice);

// The one-line mail text of a job: the connection's start as the
// timestamp text, the user, the job type and the result, with control
// characters made blanks, and a newline.
std::string jobMailText(time_t connectionStart, const char* user, const char* jobType,
                        const char* result);

// Gathers the notice of the job that just ended on the calling thread's
// writer writerIndex and queues it, when the configuration asks for a
// notification. Reads the items eMailOnSuccess, mailPath and notifyURL in
// effect now, so that a reload applies to the next job. Never throws and
// never waits for a delivery; a problem is logged.
void notifyJobEnd(Server& connection, int writerIndex, const char* jobType, const char* result,
                  long long writtenBytes);

// The mail text of a quarantine: the writer, the failures in a row and the
// last failure, with control characters made blanks, and a newline.
std::string quarantineMailText(const JobNotice& notice);

#endif  // QVL_RECORDS_NOTIFICATION_H_
