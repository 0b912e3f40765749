// SPDX-License-Identifier: GPL-2.0-or-later
// The per-run log file names of the engine's tool runs.
#include <cstdio>
#include <ctime>

#include "config/config.h"
#include "core/path_text.h"
#include "protocol/server.h"

String* Server::toolLogFileName() {
  String logDir(Config::get()->getActiveValue("logDir"));
  int counter = ++toolLogCounter_;
  struct tm local;
  localtime_r(&startTime_, &local);
  char name[64];
  snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d.%03d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, counter);
  return joinPath(logDir.cstr(), name);
}
