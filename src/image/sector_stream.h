// SPDX-License-Identifier: GPL-2.0-or-later
// SectorStream turns the image that mkisofs writes on its standard output
// into the replies of the image download: every 2048-byte sector becomes a
// numbered line 701 "sector N" followed by the sector's raw bytes, except
// the sectors of placeholder files (putDummy), whose first sector becomes a
// line 702 "size name" and whose other sectors are dropped: the client has
// that data itself. Data sectors count against the transfer allowance.
//
// The stream reads the tool's output into its own buffer (space/filled) and
// sends the sectors of each read with one gathered write, so the bytes go
// from the pipe to the socket with few system calls. Lines and sectors keep
// their order; nothing is held back between two calls of filled.
//
// Used by the connection's own thread; failures are thrown as Exception*.
#ifndef QVL_IMAGE_SECTOR_STREAM_H_
#define QVL_IMAGE_SECTOR_STREAM_H_

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Server;

class SectorStream {
 public:
  static constexpr int kSectorBytes = 2048;
  // Sectors taken per read of the tool's output (one gathered write).
  static constexpr int kBatchSectors = 512;

  // transferLimitMB: the allowance is transferLimitMB × 1024 KB.
  SectorStream(Server& connection, int transferLimitMB);

  SectorStream(const SectorStream&) = delete;
  SectorStream& operator=(const SectorStream&) = delete;

  // Where the next bytes of the image go, and how many fit (at least one).
  char* space(size_t* room);
  // n bytes were put at space(): sends every sector they complete. Throws
  // the transfer-limit message when a data sector finds the allowance used
  // up (the sectors before it are sent first), and "Unexpected end of
  // outStream" when the client cannot be written to.
  void filled(size_t n);
  // The end of the image: a last, incomplete sector is filled up with zero
  // bytes and sent. Throws as filled.
  void finish();

  // Sectors counted so far (data, placeholder and dropped ones).
  int sectors() const { return count_; }

  // The text of reply 702 when sector (kSectorBytes bytes) begins with the
  // placeholder header "///... " size " " name " *" (a name of printable
  // characters without blanks), with the placeholder's size; else empty.
  static std::string placeholderText(const char* sector, long long* size);

 private:
  // One sector of buffer_ at offset.
  void takeSector(size_t offset);
  void queueDataSector(size_t offset);
  // Sends what is queued; throws "Unexpected end of outStream".
  void flush();

  Server& connection_;
  int limitMB_;
  int64_t allowanceKB_;
  int count_ = 0;
  long long skip_ = 0;  // placeholder sectors still to drop
  std::vector<char> buffer_;
  size_t fill_ = 0;  // bytes in buffer_
  std::vector<struct iovec> pieces_;
  std::vector<char> lines_;  // the 701 lines of the queued sectors
  int queued_ = 0;
};

#endif  // QVL_IMAGE_SECTOR_STREAM_H_
