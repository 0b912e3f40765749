// SPDX-License-Identifier: GPL-2.0-or-later
#include "net/tls_relay.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "core/env.h"
#include "core/errno_text.h"
#include "core/exception.h"
#include "core/sigpipe_hold.h"
#include "net/relay_outbox.h"

namespace {

// The most read at once from either side, and the most held for a side
// before reading from the other stops (bytes).
constexpr size_t kChunkBytes = 65536;
// The longest single wait of the relay thread (milliseconds); the write
// limit is looked at after each.
constexpr int kPollSliceMs = 1000;

std::atomic<int> g_handshakeTimeoutMs{TlsRelay::kHandshakeTimeoutMs};

bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// What a TLS call that could not go on waits for.
short waitFor(int sslError) { return sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN; }

}  // namespace

// The relay thread's state and loop.
class TlsRelay::Pump {
 public:
  Pump(SSL* ssl, int socketFd, int relayFd, int writeTimeoutMs)
      : ssl_(ssl), socketFd_(socketFd), relayFd_(relayFd), writeTimeoutMs_(writeTimeoutMs) {}

  // Runs until the connection's code is done and everything has been sent
  // (or the peer has gone).
  void run() {
    while (plainOpen_ || (toPeer_.size() > 0 && !peerDead_)) {
      // The peer's input is complete and delivered: the code reads the end
      // of input.
      if (!peerOpen_ && toPlain_.size() == 0 && !plainInputEnded_) {
        shutdown(relayFd_, SHUT_WR);
        plainInputEnded_ = true;
      }
      bool moved = false;
      // Each step is tried until it would block; then it waits for the
      // poll that says its descriptor is ready again. The library may hold
      // decrypted bytes that no poll would announce, so a read is only
      // held back after the library itself asked for more input.
      if (peerOpen_ && toPlain_.size() < kChunkBytes && peerReadable_) moved |= readPeer();
      if (toPlain_.size() > 0 && !plainInputEnded_ && plainWritable_) moved |= writePlain();
      if (plainOpen_ && toPeer_.size() < kChunkBytes && plainReadable_) moved |= readPlain();
      if (toPeer_.size() > 0 && !peerDead_ && peerWritable_) moved |= writePeer();
      checkWriteLimit();
      if (moved) continue;
      struct pollfd fds[2] = {{socketFd_, 0, 0}, {relayFd_, 0, 0}};
      if (peerOpen_ && toPlain_.size() < kChunkBytes) fds[0].events |= readWants_;
      if (toPeer_.size() > 0 && !peerDead_) fds[0].events |= writeWants_;
      if (plainOpen_ && toPeer_.size() < kChunkBytes) fds[1].events |= POLLIN;
      if (toPlain_.size() > 0 && !plainInputEnded_) fds[1].events |= POLLOUT;
      if (fds[0].events == 0) fds[0].fd = -1;
      if (fds[1].events == 0) fds[1].fd = -1;
      int r = poll(fds, 2, kPollSliceMs);
      if (r < 0 && errno != EINTR) break;
      if (r <= 0) continue;
      const short failed = POLLHUP | POLLERR | POLLNVAL;
      if ((fds[0].revents & (readWants_ | failed)) != 0) peerReadable_ = true;
      if ((fds[0].revents & (writeWants_ | failed)) != 0) peerWritable_ = true;
      if ((fds[1].revents & (POLLIN | failed)) != 0) plainReadable_ = true;
      if ((fds[1].revents & (POLLOUT | failed)) != 0) plainWritable_ = true;
    }
    if (!peerDead_) sendCloseNotify();
  }

 private:
  // Reads records until the box is full or the library waits for input.
  bool readPeer() {
    char buffer[kChunkBytes];
    bool moved = false;
    int n;
    while ((n = SSL_read(ssl_, buffer, sizeof buffer)) > 0) {
      toPlain_.append(buffer, static_cast<size_t>(n));
      moved = true;
      if (toPlain_.size() >= kChunkBytes) return true;
    }
    int e = SSL_get_error(ssl_, n);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      readWants_ = waitFor(e);
      peerReadable_ = false;
      return moved;
    }
    ERR_clear_error();
    if (e == SSL_ERROR_ZERO_RETURN) {
      // close_notify: the peer sends no more but may still read.
      peerOpen_ = false;
    } else {
      // The connection ended without close_notify, or broke: after such an
      // error the library allows no more use of the connection.
      peerGone();
    }
    return true;
  }

  bool writePeer() {
    int length = static_cast<int>(std::min(toPeer_.size(), kChunkBytes));
    int n = SSL_write(ssl_, toPeer_.front(), length);
    if (n > 0) {
      toPeer_.consume(static_cast<size_t>(n));
      waitingSince_ = toPeer_.size() > 0 ? Env::get()->monotonicMillis() : -1;
      return true;
    }
    int e = SSL_get_error(ssl_, n);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      writeWants_ = waitFor(e);
      peerWritable_ = false;
      return false;
    }
    ERR_clear_error();
    peerGone();
    return true;
  }

  bool readPlain() {
    char buffer[kChunkBytes];
    ssize_t n = recv(relayFd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && wouldBlock(errno)) {
      plainReadable_ = false;
      return false;
    }
    if (n <= 0) {
      // The code is done: what it wrote goes out, then close_notify.
      plainOpen_ = false;
      return true;
    }
    // Output for a peer that has gone has nobody to go to.
    if (!peerDead_) toPeer_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  bool writePlain() {
    ssize_t n = send(relayFd_, toPlain_.front(), toPlain_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && wouldBlock(errno)) {
      plainWritable_ = false;
      return false;
    }
    if (n <= 0) {
      // The code has closed its end: nobody reads any more.
      toPlain_.clear();
      plainInputEnded_ = true;
      return true;
    }
    toPlain_.consume(static_cast<size_t>(n));
    return true;
  }

  // The write limit runs from the moment output waits for the peer, and
  // again from each write that took some of it.
  void checkWriteLimit() {
    int64_t now = Env::get()->monotonicMillis();
    if (toPeer_.size() == 0 || peerDead_) {
      waitingSince_ = -1;
    } else if (waitingSince_ < 0) {
      waitingSince_ = now;
    } else if (now - waitingSince_ >= writeTimeoutMs_) {
      peerGone();
    }
  }

  // Nothing more reaches the peer; its input has ended too, and what it
  // sent that the code has not taken yet is dropped.
  void peerGone() {
    peerDead_ = true;
    peerOpen_ = false;
    toPeer_.clear();
    toPlain_.clear();
  }

  // One close_notify, with a short wait when the socket's buffer is full.
  void sendCloseNotify() {
    for (int tries = 0; tries < 2; tries++) {
      int r = SSL_shutdown(ssl_);
      if (r >= 0) return;
      int e = SSL_get_error(ssl_, r);
      ERR_clear_error();
      if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) return;
      struct pollfd p = {socketFd_, waitFor(e), 0};
      if (poll(&p, 1, kPollSliceMs) <= 0) return;
    }
  }

  SSL* const ssl_;
  const int socketFd_;
  const int relayFd_;
  const int writeTimeoutMs_;
  RelayOutbox toPlain_;           // decrypted, for the code
  RelayOutbox toPeer_;            // the code's output, to encrypt
  short readWants_ = POLLIN;      // what the last TLS read waits for
  short writeWants_ = POLLOUT;    // what the last TLS write waits for
  bool peerOpen_ = true;          // the peer's records are still read
  bool peerDead_ = false;         // nothing can be sent to the peer
  bool plainOpen_ = true;         // the code's output is still read
  bool plainInputEnded_ = false;  // the code was given its end of input
  // Whether a step may go on without a poll first: false from the moment
  // it would have blocked until the poll says its descriptor is ready.
  bool peerReadable_ = true;
  bool peerWritable_ = true;
  bool plainReadable_ = true;
  bool plainWritable_ = true;
  int64_t waitingSince_ = -1;  // output has waited for the peer since
};

TlsRelay::TlsRelay(int socketFd, std::shared_ptr<TlsContext> context, int writeTimeoutMs)
    : socketFd_(socketFd), writeTimeoutMs_(writeTimeoutMs), context_(std::move(context)) {
  ssl_ = SSL_new(context_->get());
  if (ssl_ == nullptr || SSL_set_fd(ssl_, socketFd_) != 1) {
    SSL_free(ssl_);
    throw new Exception(EMPTY.append("TLS handshake failed: ")->append(tlsErrorText().c_str()));
  }
  try {
    handshake();
    protocol_ = SSL_get_version(ssl_);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      throw new Exception(EMPTY.append("socketpair: ")->append(errnoText(errno)));
    }
    plainEnd_.reset(pair[0]);
    relayEnd_.reset(pair[1]);
    // A half-open connection is found as a plain client's would be.
    int on = 1;
    setsockopt(socketFd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    try {
      thread_ = std::thread(&TlsRelay::run, this);
    } catch (const std::system_error& e) {
      throw new Exception(EMPTY.append("cannot start the relay thread: ")->append(e.what()));
    }
  } catch (Exception*) {
    SSL_free(ssl_);
    ssl_ = nullptr;
    int flags = fcntl(socketFd_, F_GETFL);
    if (flags >= 0) fcntl(socketFd_, F_SETFL, flags & ~O_NONBLOCK);
    throw;
  }
}

TlsRelay::~TlsRelay() { finish(); }

void TlsRelay::handshake() {
  // The library writes with write(2): a peer that has gone gives EPIPE,
  // not a signal.
  SigpipeHold hold;
  int flags = fcntl(socketFd_, F_GETFL);
  if (flags < 0 || fcntl(socketFd_, F_SETFL, flags | O_NONBLOCK) != 0) {
    throw new Exception(EMPTY.append("TLS handshake failed: ")->append(errnoText(errno)));
  }
  SSL_set_accept_state(ssl_);
  Env* env = Env::get();
  const int64_t deadline = env->monotonicMillis() + g_handshakeTimeoutMs.load();
  ERR_clear_error();
  for (;;) {
    int r = SSL_do_handshake(ssl_);
    if (r == 1) return;
    int e = SSL_get_error(ssl_, r);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
      std::string reason = tlsErrorText();
      if (reason.empty()) reason = e == SSL_ERROR_SYSCALL ? "the peer closed" : "no reason given";
      throw new Exception(EMPTY.append("TLS handshake failed: ")->append(reason.c_str()));
    }
    int64_t left = deadline - env->monotonicMillis();
    struct pollfd p = {socketFd_, waitFor(e), 0};
    int ready = left <= 0 ? 0 : env->poll(&p, 1, static_cast<int>(left));
    if (ready == 0) throw new Exception("TLS handshake timed out");
    if (ready < 0) {
      throw new Exception(EMPTY.append("TLS handshake failed: ")->append(errnoText(errno)));
    }
  }
}

void TlsRelay::finish() {
  plainEnd_.reset();
  if (thread_.joinable()) thread_.join();
  if (ssl_ != nullptr) {
    SSL_free(ssl_);
    ssl_ = nullptr;
    // The Socket's graceful close reads the rest in blocking mode.
    int flags = fcntl(socketFd_, F_GETFL);
    if (flags >= 0) fcntl(socketFd_, F_SETFL, flags & ~O_NONBLOCK);
  }
}

void TlsRelay::run() {
  SigpipeHold hold;
  Pump pump(ssl_, socketFd_, relayEnd_.get(), writeTimeoutMs_);
  pump.run();
  ERR_clear_error();
  relayEnd_.reset();
}

void TlsRelay::setHandshakeTimeoutMs(int ms) { g_handshakeTimeoutMs.store(ms); }

int TlsRelay::handshakeTimeoutMs() { return g_handshakeTimeoutMs.load(); }
