// SPDX-License-Identifier: GPL-2.0-or-later
#include "dvdtools/dvd_tool_run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "config/config.h"
#include "core/env.h"
#include "core/exception.h"
#include "process/process.h"
#include "protocol/server.h"

WriterState& beginWriterStep(int state) {
  WriterState& writer = writerStates()[findWriter()];
  writer.fifo = 100;
  writer.percent = 0;
  writer.state = state;
  writer.startTime = Env::get()->now();
  return writer;
}

String writerRawDevice(int index) {
  WriterInfo info = Config::get()->getWriters().get(index);
  return String(info.rawDevice);
}

void startToolRun(Server& connection, Process& process, const char* dir) {
  process.logArgs();
  std::unique_ptr<String> logFile(connection.toolLogFileName());
  process.setLogFile(logFile->cstr());
  process.start(dir, false);
}

const char* readToolLine(Process& process, int timeoutSeconds, bool* timedOut) {
  *timedOut = false;
  try {
    return process.readLine(timeoutSeconds);
  } catch (Exception* e) {
    if (!e->message.equals("timeout")) throw;
    delete e;
    *timedOut = true;
    return nullptr;
  }
}

void forwardToolLine(Server& connection, const char* line) {
  if (connection.getShowMkisofs()) connection.sendLine("MKISOFS", "%s", line);
}

void sendPercentDone(Server& connection, double percent) {
  connection.sendLine("HINT", "%s %f", "percentDone", percent);
}

namespace {

// A decimal number at *p (after optional white space and sign) that fits
// in a long long; *p moves behind it.
bool readLongLong(const char** p, long long* value) {
  char* end = nullptr;
  errno = 0;
  *value = strtoll(*p, &end, 10);
  if (end == *p || errno == ERANGE) return false;
  *p = end;
  return true;
}

}  // namespace

bool scanByteProgress(const char* line, long long* done, long long* percent) {
  long long total = 0;
  const char* p = line;
  if (!readLongLong(&p, done) || *p++ != '/' || !readLongLong(&p, &total) || total <= 0) {
    return false;
  }
  // Kilobytes keep the product within 64 bits for any disc; a total below
  // one kilobyte would divide by zero there.
  *percent = total >= 1024 ? (*done / 1024) * 100 / (total / 1024) : *done * 100 / total;
  return true;
}
