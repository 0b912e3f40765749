// SPDX-License-Identifier: GPL-2.0-or-later
#include "cdtools/cdrdao.h"

#include "config/config.h"
#include "core/scan_fields.h"

Cdrdao::Cdrdao(DiscInfo* discInfo)
    : Process(Config::get()->getToolPath("cdrdao").cstr()), discInfo_(discInfo) {}

const char* Cdrdao::readLine(int timeoutSeconds) {
  const char* line = Process::readLine(timeoutSeconds);
  if (line != nullptr) parseLine(line);
  return line;
}

void Cdrdao::parseLine(const char* line) {
  lineKind_ = 0;
  if (progress(line)) return;
  firstTrack(line);
}

int Cdrdao::percent() const {
  if (totalMB_ == 0) return 100;
  long long p = static_cast<long long>(writtenMB_) * 100 / totalMB_;
  return p > 100 ? 100 : static_cast<int>(p);
}

bool Cdrdao::progress(const char* line) {
  int f[3];
  int n = scanFields(line, "Wrote %d of %d MB (Buffer %d", f, 3);
  // Newer versions name two buffers, the tool's own first.
  if (n == 2) n = scanFields(line, "Wrote %d of %d MB (Buffers %d", f, 3) == 3 ? 3 : 2;
  // Figures a tool cannot mean (negative sizes, a fill beyond 100) are not
  // taken.
  if (n < 2 || f[0] < 0 || f[1] < 0) return false;
  if (n == 3 && (f[2] < 0 || f[2] > 100)) return false;
  writtenMB_ = f[0];
  totalMB_ = f[1];
  bufferPercent_ = n == 3 ? f[2] : kFullBuffer;
  lineKind_ = 1;
  return true;
}

// The master's track table: "1  DATA  4  ..." for a data track 1.
void Cdrdao::firstTrack(const char* line) {
  int f[2];
  if (discInfo_ != nullptr && scanFields(line, "%d DATA %d", f, 2) == 2 && f[0] == 1) {
    discInfo_->firstTrackData = true;
  }
}
