// SPDX-License-Identifier: GPL-2.0-or-later
// Connection is the client's end of one TCP connection to the daemon: it
// connects with a bound, reads LF-ended lines and raw bytes through its own
// buffer and writes whole texts. Every wait takes a time-out in
// milliseconds; a lost line or a time-out throws ConnectionError, and
// Ctrl-C (while an InterruptWatch is installed) ends a wait with
// ClientError "interrupted". The
// descriptor is close-on-exec and owned. Single-threaded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"

namespace qvl::client {

class Connection {
 public:
  // The longest line accepted from the daemon (its replies hold at most
  // 8191 bytes).
  static constexpr size_t kMaxLineBytes = 65536;

  // Connects to host (a name, an IPv4 or IPv6 address) on port, trying each
  // address of the name in turn within timeoutMs in all. Throws
  // ConnectionError naming host and port and the reason.
  static Connection open(const std::string& host, int port, int timeoutMs);

  explicit Connection(tools::UniqueFd fd);
  Connection(Connection&&) = default;
  Connection& operator=(Connection&&) = default;

  int fd() const { return fd_.get(); }

  // Whether a whole line is buffered (readLine would not wait).
  bool hasLine() const;
  // Whether anything is buffered.
  bool hasBufferedBytes() const { return begin_ < buffer_.size(); }

  // The next line without its LF; false at the end of input (a partial
  // last line is dropped). Waits at most timeoutMs for each piece
  // (negative: no bound of its own, for the waits of a job, which the
  // caller bounds by polling fd()). Throws ConnectionError on a time-out or
  // a line longer than kMaxLineBytes.
  bool readLine(std::string* line, int timeoutMs);
  // Reads exactly n bytes into out; throws ConnectionError when the input
  // ends first or stays silent for timeoutMs.
  void readExact(char* out, size_t n, int timeoutMs);

  // Writes all of data; throws ConnectionError when the daemon accepts
  // nothing for timeoutMs or the line is lost.
  void writeAll(std::string_view data, int timeoutMs);

  // Reads what the socket holds now into the buffer without waiting; false
  // when the input has ended.
  bool fill(int timeoutMs);

 private:
  void compact();

  tools::UniqueFd fd_;
  std::vector<char> buffer_;
  size_t begin_ = 0;  // first unread byte of buffer_
  bool ended_ = false;
};

}  // namespace qvl::client
