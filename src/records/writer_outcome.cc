// SPDX-License-Identifier: GPL-2.0-or-later
#include "records/writer_outcome.h"

#include <cstring>
#include <memory>
#include <string>

#include "config/config.h"
#include "core/env.h"
#include "core/exception.h"
#include "log/log.h"
#include "log/log_escape.h"
#include "protocol/server.h"
#include "records/job_record.h"
#include "records/notification.h"
#include "records/notifier.h"
#include "writers/writer_health.h"
#include "writers/writer_state.h"

namespace {

// Records how a writer's job ended in WriterHealth and, when that puts the writer into quarantine,
// logs it and announces it. noteWriterOutcome builds the outcome from the result text and the
// writer's disc state; only if note() returns true does it go on to the log line and to announce,
// which fills a JobNotice and queues it with JobNotifier. The mail and the POST then happen on the
// notifier's thread, not on the caller's.
std::string text(const SharedText& shared) {
  std::unique_ptr<String> copy(shared.get());
  return copy->cstr();
}

// The notice of the quarantine of writer index, when the configuration
// asks for a POST or has an administrator's address.
void announce(Server& connection, int index, const WriterHealth::Record& record,
              const char* result) {
  Config* config = Config::get();
  JobNotice notice;
  notice.event = "writerQuarantined";
  notice.url = String(config->getActiveValue("notifyURL")).cstr();
  notice.adminAddress = config->getEMailOnError().cstr();
  if (!notice.adminAddress.empty()) {
    // Read only when there is an address, so an empty mailProgram below also covers a missing
    // administrator.
    notice.mailProgram = String(config->getActiveValue("mailPath")).cstr();
  }
  if (notice.url.empty() && notice.mailProgram.empty()) return;
  const WriterState& writer = writerStates()[index];
  notice.user = connection.getUserID().cstr();
  notice.peer = connection.getPeerName().cstr();
  notice.result = result;
  notice.medium = text(writer.disc.mediumType);
  notice.writer = index;
  notice.writerName = record.description;
  notice.failuresInRow = record.failuresInRow;
  notice.jobStart = connection.getJobStart();
  notice.writeStart = writer.startTime.load();
  notice.end = Env::get()->now();
  // The return value is not needed: submit logs a refused notice itself.
  JobNotifier::get().submit(notice);
}

}  // namespace

void noteWriterOutcome(Server& connection, int index, const char* result) {
  try {
    Config* config = Config::get();
    WriterInfo info = config->getWriters().get(index);
    const DiscInfo& disc = writerStates()[index].disc;
    WriterHealth::Outcome outcome;
    // Only the exact text "OK" is a success here, whereas Status accepts a result that merely
    // contains it.
    outcome.written = strcmp(result, "OK") == 0;
    outcome.maker = text(disc.maker);
    outcome.mb = outcome.written ? writtenKB(disc) / 1024 : 0;
    if (!outcome.written) {
      outcome.message = result;
      outcome.sense = text(disc.sense);
    }
    outcome.when = Env::get()->now();
    WriterHealth& health = WriterHealth::get();
    std::string id = info.device.cstr();
    if (!health.note(id, info.description.cstr(), outcome,
                     config->getActiveInt("quarantineAfterFailures"))) {
      return;
    }
    // note() tells only whether to go on, so the count and description are fetched from the
    // records by the device id.
    WriterHealth::Record record;
    for (const WriterHealth::Record& r : health.records()) {
      if (r.id == id) record = r;
    }
    // The log counts writers from 1, the notice from 0: index 0 is "writer 1" here.
    Log::get().write(1, appendForLog(EMPTY.append("writer ")
                                         ->append(index + 1)
                                         ->append(" (")
                                         ->append(&info.description)
                                         ->append(") quarantined after ")
                                         ->append(record.failuresInRow)
                                         ->append(" failures in a row, last: "),
                                     result));
    announce(connection, index, record, result);
  } catch (Exception* e) {
    // An Exception ends here, so trouble with the health records or the configuration does not
    // reach the caller. It is thrown by pointer and has to be deleted.
    Log::get().write(1, EMPTY.append("writer health: ")->append(e->getMessage()));
    delete e;
  }
}
