// SPDX-License-Identifier: GPL-2.0-or-later
#include "net/websocket_relay.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "core/env.h"
#include "core/errno_text.h"
#include "core/exception.h"
#include "net/relay_outbox.h"
#include "net/websocket_frame.h"

namespace {

// The most read at once from either side, and the most held for a side
// before reading from the other stops (bytes).
constexpr size_t kChunkBytes = 65536;
// The longest single wait (milliseconds); the write limit is looked at
// after each.
constexpr int kPollSliceMs = 1000;

bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// Queues one whole frame of payload.
void queueFrame(RelayOutbox* box, int opcode, const unsigned char* payload, size_t n) {
  unsigned char header[websocket::kMaxHeaderBytes];
  size_t length = websocket::frameHeader(header, opcode, n, true);
  box->append(reinterpret_cast<const char*>(header), length);
  box->append(reinterpret_cast<const char*>(payload), n);
}

}  // namespace

// The relay thread's state and loop.
class WebSocketRelay::Pump : public websocket::FrameParser::Handler {
 public:
  Pump(int socketFd, int relayFd, int writeTimeoutMs)
      : socketFd_(socketFd),
        relayFd_(relayFd),
        writeTimeoutMs_(writeTimeoutMs),
        parser_(kMaxFrameBytes, kMaxMessageBytes) {}

  // Runs until the command side is done and everything has been sent (or
  // the client has gone); returns the close code sent.
  int run(std::string preread) {
    if (!preread.empty())
      takeFromClient(reinterpret_cast<unsigned char*>(preread.data()), preread.size());
    while (serverOpen_ || (toClient_.size() > 0 && !clientDead_)) {
      // The client's input is complete and delivered: the command side
      // reads the end of input.
      if (!clientOpen_ && toServer_.size() == 0 && !serverInputEnded_) {
        shutdown(relayFd_, SHUT_WR);
        serverInputEnded_ = true;
      }
      struct pollfd fds[2] = {{socketFd_, 0, 0}, {relayFd_, 0, 0}};
      bool takeInput =
          clientOpen_ && toServer_.size() < kChunkBytes && toClient_.size() < kChunkBytes;
      if (takeInput) fds[0].events |= POLLIN;
      if (toClient_.size() > 0 && !clientDead_) fds[0].events |= POLLOUT;
      if (serverOpen_ && toClient_.size() < kChunkBytes) fds[1].events |= POLLIN;
      if (toServer_.size() > 0 && !serverInputEnded_) fds[1].events |= POLLOUT;
      if (fds[0].events == 0) fds[0].fd = -1;
      if (fds[1].events == 0) fds[1].fd = -1;
      int r = poll(fds, 2, kPollSliceMs);
      if (r < 0 && errno != EINTR) break;
      if (r > 0) {
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && serverOpen_) readServer();
        if ((fds[1].revents & (POLLOUT | POLLERR)) != 0 && !serverInputEnded_) writeServer();
        if ((fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0 && !clientDead_) writeClient();
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && clientOpen_) readClient();
      }
      // The write limit runs from the moment output waits for the client,
      // and again from each write that took some of it.
      int64_t now = Env::get()->monotonicMillis();
      if (toClient_.size() == 0 || clientDead_) {
        waitingSince_ = -1;
      } else if (waitingSince_ < 0) {
        waitingSince_ = now;
      } else if (now - waitingSince_ >= writeTimeoutMs_) {
        clientGone();
      }
    }
    return closeSent_;
  }

  void onData(const unsigned char* data, size_t n, bool /*text*/) override {
    toServer_.append(reinterpret_cast<const char*>(data), n);
  }
  void onPing(const unsigned char* data, size_t n) override {
    if (closeSent_ == 0) queueFrame(&toClient_, websocket::kPong, data, n);
  }
  void onClose(int code, const unsigned char* /*reason*/, size_t /*n*/) override {
    // The close is answered with the client's code; the command side reads
    // what came before and then the end.
    clientOpen_ = false;
    sendClose(code == websocket::kCloseNoStatus ? 0 : code);
  }

 private:
  // Queues the close frame (code 0: one without a code); nothing follows it.
  void sendClose(int code) {
    if (closeSent_ != 0) return;
    closeSent_ = code == 0 ? websocket::kCloseNormal : code;
    std::string payload = code == 0 ? "" : websocket::closePayload(code);
    queueFrame(&toClient_, websocket::kClose,
               reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
  }

  void takeFromClient(unsigned char* data, size_t n) {
    if (parser_.feed(data, n, *this) || parser_.closed()) return;
    // The client broke the framing: it gets the code, the command side
    // the end of its input at once.
    clientOpen_ = false;
    toServer_.clear();
    sendClose(parser_.failure());
  }

  void readClient() {
    unsigned char buffer[kChunkBytes];
    ssize_t n = recv(socketFd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && wouldBlock(errno)) return;
    if (n <= 0) {
      // The connection ended without a close frame (or failed).
      clientOpen_ = false;
      if (n < 0) clientGone();
      return;
    }
    takeFromClient(buffer, static_cast<size_t>(n));
  }

  void writeClient() {
    ssize_t n = send(socketFd_, toClient_.front(), toClient_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && wouldBlock(errno)) return;
    if (n <= 0) return clientGone();
    toClient_.consume(static_cast<size_t>(n));
    waitingSince_ = toClient_.size() > 0 ? Env::get()->monotonicMillis() : -1;
  }

  // Nothing more reaches the client; its input has ended too, and what it
  // sent that the command side has not taken yet is dropped.
  void clientGone() {
    clientDead_ = true;
    clientOpen_ = false;
    toClient_.clear();
    toServer_.clear();
  }

  void readServer() {
    unsigned char buffer[kChunkBytes];
    ssize_t n = recv(relayFd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && wouldBlock(errno)) return;
    if (n <= 0) {
      // The command side is done: a close frame follows its output.
      serverOpen_ = false;
      serverInputEnded_ = true;
      toServer_.clear();
      if (!clientDead_) sendClose(websocket::kCloseNormal);
      return;
    }
    // Output after the close frame, or for a client that has gone, has
    // nobody to go to.
    if (closeSent_ != 0 || clientDead_) return;
    size_t length = static_cast<size_t>(n);
    queueFrame(&toClient_,
               websocket::isUtf8(buffer, length) ? websocket::kText : websocket::kBinary, buffer,
               length);
  }

  void writeServer() {
    ssize_t n = send(relayFd_, toServer_.front(), toServer_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && wouldBlock(errno)) return;
    if (n <= 0) {
      // The command side has closed its end: nobody reads any more.
      toServer_.clear();
      serverInputEnded_ = true;
      return;
    }
    toServer_.consume(static_cast<size_t>(n));
  }

  const int socketFd_;
  const int relayFd_;
  const int writeTimeoutMs_;
  websocket::FrameParser parser_;
  RelayOutbox toServer_;
  RelayOutbox toClient_;
  bool clientOpen_ = true;         // the client's frames are still read
  bool clientDead_ = false;        // nothing can be sent to the client
  bool serverOpen_ = true;         // the command side's output is still read
  bool serverInputEnded_ = false;  // the command side was given its end of input
  int closeSent_ = 0;              // the code of the close frame queued
  int64_t waitingSince_ = -1;      // output has waited for the client since
};

WebSocketRelay::WebSocketRelay(int socketFd, const char* preread, size_t prereadLength,
                               int writeTimeoutMs)
    : socketFd_(socketFd), writeTimeoutMs_(writeTimeoutMs) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    throw new Exception(EMPTY.append("socketpair: ")->append(errnoText(errno)));
  }
  commandEnd_.reset(pair[0]);
  relayEnd_.reset(pair[1]);
  // A half-open connection is found as a TCP client's would be.
  int on = 1;
  setsockopt(socketFd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  std::string bytes(preread != nullptr ? preread : "", preread != nullptr ? prereadLength : 0);
  try {
    thread_ = std::thread(&WebSocketRelay::run, this, std::move(bytes));
  } catch (const std::system_error& e) {
    throw new Exception(EMPTY.append("cannot start the relay thread: ")->append(e.what()));
  }
}

WebSocketRelay::~WebSocketRelay() { finish(); }

void WebSocketRelay::finish() {
  commandEnd_.reset();
  if (thread_.joinable()) thread_.join();
}

void WebSocketRelay::run(std::string preread) {
  Pump pump(socketFd_, relayEnd_.get(), writeTimeoutMs_);
  closeCode_ = pump.run(std::move(preread));
  relayEnd_.reset();
}
