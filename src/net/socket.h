// Socket wraps one accepted TCP connection: its descriptor (owned), the
// InputStream that reads it, and the peer's address text. The destructor
// closes gracefully: it shuts the sending side, drains what the peer still
// sends until end of input or a silence of the drain time-out, then closes,
// so the peer receives everything that was sent. One thread at a time.
#ifndef QVL_NET_SOCKET_H_
#define QVL_NET_SOCKET_H_

#include "core/string.h"
#include "net/input_stream.h"

class Socket {
 public:
  // How long the graceful close waits for a silent peer.
  static constexpr int kDrainTimeoutMs = 10000;

  // Takes over the descriptor.
  explicit Socket(int fd, int drainTimeoutMs = kDrainTimeoutMs);
  ~Socket();

  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  InputStream* getInputStream() { return in_; }  // borrowed
  int getFd() const { return fd_; }
  // The peer's address as text, refreshed if possible; "unknown" until it
  // could be found.
  const String& getPeerName();

 private:
  int fd_;
  int drainTimeoutMs_;
  InputStream* in_;
  String peerName_;
};

#endif  // QVL_NET_SOCKET_H_
