// SPDX-License-Identifier: GPL-2.0-or-later
// TlsRelay carries a connection whose peer speaks TLS. The constructor
// completes the handshake on the accepted socket within a bounded time;
// after it, the connection's code gets a plain stream socket (plainFd) on
// which it reads and writes exactly the bytes a peer in the clear would
// exchange with it, and a thread of the relay's own decrypts what the
// peer sends into that socket and encrypts what the connection's code
// writes. Nothing above the relay knows the transport.
//
// Towards the connection's code: the peer's application data in order;
// when the peer closes (close_notify, the end of the TCP connection or a
// broken record) the code reads what came before and then the end of
// input. Towards the peer: everything the code writes; when the code
// closes its end, what is left is sent, then close_notify, and the relay
// closes its own end of the pair. The relay reads from the peer only while
// the code takes what it has (as a TCP socket's buffer would); a peer that
// accepts nothing for writeTimeoutMs while output waits is given up.
//
// The relay borrows the accepted descriptor (its Socket closes it after
// finish). One thread (the connection's) makes, finishes and destroys the
// object.
#ifndef QVL_NET_TLS_RELAY_H_
#define QVL_NET_TLS_RELAY_H_

#include <memory>
#include <string>
#include <thread>

#include "core/owned_fd.h"
#include "net/tls_context.h"

struct ssl_st;

class TlsRelay {
 public:
  // The longest a peer may take for its part of the handshake
  // (milliseconds), and the longest it may accept no output that waits
  // for it: the command side's reply limit.
  static constexpr int kHandshakeTimeoutMs = 10000;
  static constexpr int kWriteTimeoutMs = 60000;

  // Completes the handshake on socketFd (borrowed; its first byte, a
  // handshake record, not read yet) and starts the relay thread. Throws
  // Exception* "TLS handshake timed out" when the bound passed, or "TLS
  // handshake failed: " and the library's reason.
  TlsRelay(int socketFd, std::shared_ptr<TlsContext> context, int writeTimeoutMs = kWriteTimeoutMs);
  // finish().
  ~TlsRelay();
  TlsRelay(const TlsRelay&) = delete;
  TlsRelay& operator=(const TlsRelay&) = delete;

  // Hands the plain end of the pair to the caller, who owns it from now
  // on (a Socket that closes it). Once only; -1 after.
  int releasePlainFd() { return plainEnd_.release(); }
  // The connection's code is done and its end closed (or about to be
  // closed by this call, if it was never released): waits for the relay
  // thread, which sends what is left and close_notify first (bounded by
  // the write time-out). Idempotent.
  void finish();
  // The negotiated protocol ("TLSv1.3") for the log.
  const std::string& protocol() const { return protocol_; }

  // The handshake bound for new relays; tests shorten it. Any thread.
  static void setHandshakeTimeoutMs(int ms);
  static int handshakeTimeoutMs();

 private:
  class Pump;
  void handshake();
  void run();

  int socketFd_;
  int writeTimeoutMs_;
  std::shared_ptr<TlsContext> context_;
  ssl_st* ssl_ = nullptr;
  std::string protocol_;
  OwnedFd plainEnd_;
  OwnedFd relayEnd_;  // used by the relay thread only
  std::thread thread_;
};

#endif  // QVL_NET_TLS_RELAY_H_
