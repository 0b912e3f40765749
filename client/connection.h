// SPDX-License-Identifier: GPL-2.0-or-later
// Connection is the client's end of one TCP connection to the daemon: it
// connects with a bound, reads LF-ended lines and raw bytes through its own
// buffer and writes whole texts. Every wait takes a time-out in
// milliseconds; a lost line or a time-out throws ConnectionError, and
// Ctrl-C (while an InterruptWatch is installed) ends a wait with
// ClientError "interrupted". The
// descriptor is close-on-exec and owned. Single-threaded.
//
// Over TLS (a qvls:// address, --tls) the same reads and writes go through
// the TLS client once the handshake has accepted the daemon's certificate
// (net/tls_client.h says which it accepts); a refused certificate throws
// ConnectionError saying why, with the certificate's fingerprint and how
// to pin it when the daemon's certificate is self-signed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"
#include "net/tls_client.h"
#include "server_address.h"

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
  // Connects to address, over TLS when it says so (the handshake bounded
  // by timeoutMs too). Throws ConnectionError as open and startTls do.
  static Connection open(const ServerAddress& address, int timeoutMs);

  explicit Connection(tools::UniqueFd fd);
  // Sends the TLS close notice first, when there is TLS.
  ~Connection();
  Connection(Connection&&) = default;
  Connection& operator=(Connection&&) = default;

  // The TLS handshake with settings, each step bounded by timeoutMs;
  // where names the daemon in messages. Throws UsageError when the CA file
  // cannot be read and ConnectionError when the handshake fails or the
  // certificate is refused.
  void startTls(const TlsClientSettings& settings, const std::string& where, int timeoutMs);
  bool tls() const { return tls_ != nullptr; }

  int fd() const { return fd_.get(); }

  // Whether a whole line is buffered (readLine would not wait).
  bool hasLine() const;
  // Whether anything is buffered (over TLS, once fill has returned, all
  // that was decrypted is in the buffer: a wait on fd() misses nothing).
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
  bool fillTls(int timeoutMs);
  void writeTls(std::string_view data, int timeoutMs);

  tools::UniqueFd fd_;
  std::unique_ptr<TlsClient> tls_;  // after fd_: it goes before the socket closes
  std::vector<char> buffer_;
  size_t begin_ = 0;  // first unread byte of buffer_
  bool ended_ = false;
};

}  // namespace qvl::client
