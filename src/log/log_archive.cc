// SPDX-License-Identifier: GPL-2.0-or-later
#include "log/log_archive.h"

#include <sys/stat.h>

#include <cstdio>

namespace {

bool exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

}  // namespace

String* archiveName(const char* logPath, const struct tm& day) {
  char date[32];
  snprintf(date, sizeof date, "-%04d%02d%02d.txt", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
  String* name = new String(logPath);
  name->append(date);
  return name;
}

String* freeArchiveName(const String* name) {
  String* candidate = new String(*name);
  if (!exists(candidate->cstr())) return candidate;
  int letterAt = candidate->length();
  candidate->append('a');
  for (char letter = 'a'; letter < 'z'; letter++) {
    candidate->getBuffer()->setCharAt(letterAt, letter);
    if (!exists(candidate->cstr())) return candidate;
  }
  candidate->getBuffer()->setCharAt(letterAt, 'z');
  return candidate;
}
