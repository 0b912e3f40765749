// SPDX-License-Identifier: GPL-2.0-or-later
// Socket wraps one accepted TCP connection: its descriptor (owned), the
// InputStream that reads it, and the peer's address text. The destructor
// closes gracefully: it shuts the sending side, drains what the peer still
// sends until end of input, then closes, so the peer receives everything
// that was sent. The drain is bounded: at most the drain limit in time (a
// silent peer delays the close by that much) and kDrainLimitBytes in
// bytes. One thread at a time.
#ifndef QVL_NET_SOCKET_H_
#define QVL_NET_SOCKET_H_

#include "core/string.h"
#include "net/input_stream.h"

class Socket {
 public:
  // The longest the graceful close drains, in all (milliseconds through
  // Env's monotonic clock), and the most it reads.
  static constexpr int kDrainTimeoutMs = 5000;
  static constexpr long long kDrainLimitBytes = 256 * 1024;

  // Takes over the descriptor; drainLimitMs bounds the graceful close.
  explicit Socket(int fd, int drainLimitMs = kDrainTimeoutMs);
  ~Socket();

  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  InputStream* getInputStream() { return in_; }  // borrowed
  int getFd() const { return fd_; }
  // The peer's address as text, asked of the system until it is known;
  // "unknown" until it could be found. A socket that carries a relayed
  // connection gives the address set by setRelayedPeer.
  const String& getPeerName();
  // This socket is the plain end of a relay whose peer is at peerName
  // and whose transport is encrypted or not.
  void setRelayedPeer(const char* peerName, bool encrypted);
  // Whether the bytes of this connection travel encrypted (TLS).
  bool isEncrypted() const { return encrypted_; }
  // True when the peer has closed its side (or the connection failed):
  // nothing more will come, and nobody may be waiting for an answer. Does
  // not wait.
  bool peerHasClosed() const;
  // Waits up to timeoutMs for more input and reads what came into the
  // stream's buffer: true when bytes wait there, false after the time-out,
  // at the end of input or on an error.
  bool awaitInput(int timeoutMs);
  // From now on the close is graceful only when unread input waits: with
  // nothing left to read, everything sent reaches the peer before the
  // end, and the close does not wait for the peer's (HTTP answers whose
  // requests were read whole).
  void drainOnlyWaitingInput() { drainOnlyWaiting_ = true; }

 private:
  int fd_;
  int drainLimitMs_;
  InputStream* in_;
  String peerName_;
  bool encrypted_ = false;
  bool peerKnown_ = false;
  bool drainOnlyWaiting_ = false;
};

#endif  // QVL_NET_SOCKET_H_
