// SPDX-License-Identifier: GPL-2.0-or-later
// WebSocketRelay carries a command connection over a browser connection
// (an HTTP connection upgraded to the WebSocket framing). The command side
// gets a plain stream socket, commandFd(), on which it reads and writes
// exactly the bytes a TCP client would exchange with it; a thread of the
// relay's own turns the client's frames into that byte stream and the
// command side's output into frames.
//
// Towards the command side: the payload of the client's text and binary
// messages, concatenated in order (lines usually come in text frames, file
// data in binary ones; the stream does not tell them apart). When the
// client closes (a close frame, or the connection ends) the command side
// reads what was sent before and then the end of input, as after a TCP
// client's close; a client that breaks the framing (an unmasked frame, a
// frame beyond the bounds, bad text) is given the close code it earned and
// the command side reads the end of input at once.
//
// Towards the client: each piece of output as one frame, a text frame when
// the piece is well-formed UTF-8 and a binary one otherwise (so a client
// joins the payload of all frames to get the byte stream). Pings are
// answered with pongs, a close frame with a close frame. When the command
// side closes its end (finish), what it wrote is sent, then a close frame.
// The relay reads from the client only while the command side takes what
// it has (as a TCP socket's buffer would); a client that accepts no data
// for writeTimeoutMs while output waits is given up. Silence of the client
// is the command side's business: its idle rules apply unchanged.
//
// The relay borrows the connection's descriptor (its Socket closes it
// after finish) and owns both ends of the stream socket pair. One thread
// (the connection's) makes, finishes and destroys the object.
#ifndef QVL_NET_WEBSOCKET_RELAY_H_
#define QVL_NET_WEBSOCKET_RELAY_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "core/owned_fd.h"

class WebSocketRelay {
 public:
  // The longest payload of one client frame, and of one message (bytes).
  static constexpr uint64_t kMaxFrameBytes = 1 << 20;
  static constexpr uint64_t kMaxMessageBytes = 16 << 20;
  // The longest time the client may accept nothing while output waits
  // (milliseconds, Env's monotonic clock): the command side's reply limit.
  static constexpr int kWriteTimeoutMs = 60000;

  // socketFd: the upgraded connection, borrowed. preread: bytes already
  // read from it after the handshake (copied). Starts the relay thread.
  // Throws Exception* when the socket pair or the thread cannot be made.
  WebSocketRelay(int socketFd, const char* preread, size_t prereadLength,
                 int writeTimeoutMs = kWriteTimeoutMs);
  // finish().
  ~WebSocketRelay();
  WebSocketRelay(const WebSocketRelay&) = delete;
  WebSocketRelay& operator=(const WebSocketRelay&) = delete;

  // The command side's end (owned by the relay; valid until finish).
  int commandFd() const { return commandEnd_.get(); }
  // The command side is done: closes its end and waits for the relay
  // thread, which sends what is left and a close frame first (bounded by
  // the write time-out). Idempotent.
  void finish();
  // The close code the relay sent (0: none, the client had gone). Valid
  // after finish.
  int closeCode() const { return closeCode_.load(); }

 private:
  class Pump;
  void run(std::string preread);

  int socketFd_;
  int writeTimeoutMs_;
  OwnedFd commandEnd_;
  OwnedFd relayEnd_;  // used by the relay thread only
  std::atomic<int> closeCode_{0};
  std::thread thread_;
};

#endif  // QVL_NET_WEBSOCKET_RELAY_H_
