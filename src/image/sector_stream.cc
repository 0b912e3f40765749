// SPDX-License-Identifier: GPL-2.0-or-later
#include "image/sector_stream.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "core/exception.h"
#include "protocol/server.h"

namespace {

// Bytes put at space() are cut into sectors by filled, and takeSector drops, announces or queues
// each one. Queued pieces point into buffer_ and lines_ instead of copying, so they must be sent
// before either is reused.
constexpr char kPlaceholderMark[] = "///... ";
constexpr int kPlaceholderMarkBytes = 7;
// Room for "701 W19 sector 2147483647\n".
constexpr int kLineBytes = 48;
// Numbered lines of the placeholders are logged at this level.
constexpr int kPlaceholderLogLevel = 5;

}  // namespace

SectorStream::SectorStream(Server& connection, int transferLimitMB)
    : connection_(connection),
      limitMB_(transferLimitMB),
      allowanceKB_(static_cast<int64_t>(transferLimitMB) * 1024),
      buffer_(static_cast<size_t>(kBatchSectors) * kSectorBytes),
      lines_(static_cast<size_t>(kBatchSectors) * kLineBytes) {
  // Two pieces for each data sector: its line and its bytes.
  pieces_.reserve(2 * kBatchSectors);
}

// There is always room, because filled leaves less than one sector behind.
char* SectorStream::space(size_t* room) {
  *room = buffer_.size() - fill_;
  return buffer_.data() + fill_;
}

void SectorStream::filled(size_t n) {
  fill_ += n;
  size_t whole = fill_ - fill_ % kSectorBytes;
  for (size_t offset = 0; offset < whole; offset += kSectorBytes) takeSector(offset);
  // Must precede the memmove, which overwrites bytes the queued pieces still point to.
  flush();
  // The start of an incomplete sector waits at the front for its rest.
  memmove(buffer_.data(), buffer_.data() + whole, fill_ - whole);
  fill_ -= whole;
}

void SectorStream::finish() {
  if (fill_ > 0) {
    memset(buffer_.data() + fill_, 0, kSectorBytes - fill_);
    filled(kSectorBytes - fill_);
  }
}

std::string SectorStream::placeholderText(const char* sector, long long* size) {
  if (memcmp(sector, kPlaceholderMark, kPlaceholderMarkBytes) != 0) return "";
  int p = kPlaceholderMarkBytes;
  long long value = 0;
  for (; p < kSectorBytes && sector[p] >= '0' && sector[p] <= '9'; p++) {
    // Keeps the multiplication by ten below from overflowing.
    if (value > LLONG_MAX / 20) return "";  // no size of a real file
    value = value * 10 + (sector[p] - '0');
  }
  if (p == kPlaceholderMarkBytes || p >= kSectorBytes || sector[p] != ' ') return "";
  int name = ++p;
  // Names arrive encoded: printable characters, no blank.
  while (p < kSectorBytes && sector[p] > ' ' && sector[p] < 127) p++;
  if (p == name || p + 1 >= kSectorBytes || sector[p] != ' ' || sector[p + 1] != '*') return "";
  *size = value;
  return std::string(sector + kPlaceholderMarkBytes, sector + p);
}

void SectorStream::takeSector(size_t offset) {
  const char* sector = buffer_.data() + offset;
  if (skip_ > 0) {
    skip_--;
    count_++;
    return;
  }
  long long size = 0;
  std::string placeholder = placeholderText(sector, &size);
  if (!placeholder.empty()) {
    // The data sectors before the placeholder go out first, so that the replies keep the image's
    // order.
    flush();
    connection_.sendNumbered(702, kPlaceholderLogLevel, "%s", placeholder.c_str());
    // Rounds up: 5000 bytes take 3 sectors, so 2 more are dropped after this one. A size of 0 or 1
    // sector drops none.
    long long fileSectors = (size + kSectorBytes - 1) / kSectorBytes;
    skip_ = fileSectors > 1 ? fileSectors - 1 : 0;
    count_++;
    return;
  }
  if (allowanceKB_ <= 0) {
    flush();
    throw new Exception("%s%s%d%s", "The transfer of image files is currently",
                        " limited by the owner of the server to ", limitMB_, " MB!");
  }
  // Each data sector costs 2 KB, so 1 MB allows 512 of them; placeholder sectors cost nothing.
  allowanceKB_ -= kSectorBytes / 1024;
  queueDataSector(offset);
  count_++;
}

void SectorStream::queueDataSector(size_t offset) {
  char* line = lines_.data() + static_cast<size_t>(queued_) * kLineBytes;
  int n = snprintf(line, kLineBytes, "701 ");
  n += connection_.numberedPrefix(line + n, kLineBytes - n);
  // Numbers start at 1 and include placeholder sectors, so they jump after a placeholder.
  n += snprintf(line + n, static_cast<size_t>(kLineBytes - n), "sector %d\n", count_ + 1);
  pieces_.push_back({line, static_cast<size_t>(n)});
  pieces_.push_back({buffer_.data() + offset, kSectorBytes});
  queued_++;
}

void SectorStream::flush() {
  if (pieces_.empty()) return;
  bool sent = connection_.writeRaw(pieces_.data(), static_cast<int>(pieces_.size()));
  // Emptied before the throw, so a failed batch is not queued again.
  pieces_.clear();
  queued_ = 0;
  if (!sent) throw new Exception("Unexpected end of outStream");
}
