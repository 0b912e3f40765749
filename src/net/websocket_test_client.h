// SPDX-License-Identifier: GPL-2.0-or-later
// A browser connection's client for tests: sends masked frames on a
// connected descriptor and reads the server's frames through the frame
// parser (unmasked side), joining their payload into one byte stream as a
// client of the command protocol does. Header only, for test programs.
#ifndef QVL_NET_WEBSOCKET_TEST_CLIENT_H_
#define QVL_NET_WEBSOCKET_TEST_CLIENT_H_

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/websocket_frame.h"

class WebSocketTestClient : public websocket::FrameParser::Handler {
 public:
  // The longest wait for the server in any one read (milliseconds): a
  // bound against a hanging test, not a figure the tests check.
  static constexpr int kWaitMs = 20000;

  // fd: connected, owned (closed by the destructor).
  explicit WebSocketTestClient(int fd) : fd_(fd), parser_(1u << 30, 1u << 30, false) {}
  ~WebSocketTestClient() override {
    if (fd_ >= 0) close(fd_);
  }
  WebSocketTestClient(const WebSocketTestClient&) = delete;
  WebSocketTestClient& operator=(const WebSocketTestClient&) = delete;

  int fd() const { return fd_; }

  // Sends bytes as they are.
  bool sendRaw(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // One masked frame.
  bool sendFrame(int opcode, const std::string& payload, bool fin = true) {
    static const unsigned char kMask[4] = {0x5a, 0x13, 0xc7, 0x81};
    std::string frame;
    websocket::appendFrame(&frame, opcode, payload, fin, kMask);
    return sendRaw(frame);
  }

  // The head of the answer to an upgrade request (up to the empty line);
  // what follows it is parsed as frames. Empty when the server closed or
  // stayed silent first.
  std::string readHead() {
    for (;;) {
      size_t end = raw_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = raw_.substr(0, end + 4);
        std::string rest = raw_.substr(end + 4);
        raw_.clear();
        take(rest);
        return head;
      }
      if (!readSome(&raw_)) return "";
    }
  }

  // Reads frames until the stream holds a line (returned without its LF),
  // or the server closed: "<closed>", or went silent: "<timeout>".
  std::string readLine() {
    for (;;) {
      size_t lf = stream.find('\n');
      if (lf != std::string::npos) {
        std::string line = stream.substr(0, lf);
        stream.erase(0, lf + 1);
        return line;
      }
      if (!readFrames()) return ended_ ? "<closed>" : "<timeout>";
    }
  }
  // Reads frames until the stream holds n bytes (false when it ends first).
  bool readBytes(size_t n, std::string* bytes) {
    while (stream.size() < n) {
      if (!readFrames()) return false;
    }
    *bytes = stream.substr(0, n);
    stream.erase(0, n);
    return true;
  }
  // Reads until the server closes the connection or sends a close frame.
  void readToClose() {
    while (closeCode < 0 && readFrames()) {
    }
  }
  // True when the server has closed its side of the connection.
  bool connectionEnded() {
    while (!ended_ && readFrames()) {
    }
    return ended_;
  }

  void onData(const unsigned char* data, size_t n, bool text) override {
    stream.append(reinterpret_cast<const char*>(data), n);
    if (frameKinds.empty() || frameKinds.back() != (text ? 'T' : 'B')) {
      frameKinds += text ? 'T' : 'B';
    }
  }
  void onPing(const unsigned char*, size_t) override {}
  void onPong(const unsigned char* data, size_t n) override {
    pongs.emplace_back(reinterpret_cast<const char*>(data), n);
  }
  void onClose(int code, const unsigned char*, size_t) override { closeCode = code; }

  // The joined payload not yet taken by readLine or readBytes.
  std::string stream;
  // The kinds of data frames in arrival order, runs of one kind as one
  // letter ("T" text, "B" binary).
  std::string frameKinds;
  std::vector<std::string> pongs;
  int closeCode = -1;  // the server's close frame's code; -1 before one

 private:
  bool readSome(std::string* into) {
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, kWaitMs) <= 0) return false;
    char buffer[65536];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    into->append(buffer, static_cast<size_t>(n));
    return true;
  }
  bool readFrames() {
    if (ended_) return false;
    std::string bytes;
    if (!readSome(&bytes)) return false;
    take(bytes);
    return true;
  }
  void take(std::string bytes) {
    if (!bytes.empty() && closeCode < 0) {
      parser_.feed(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), *this);
    }
  }

  int fd_;
  websocket::FrameParser parser_;
  std::string raw_;
  bool ended_ = false;
};

// Bytes of a client that breaks the framing, with the close code each
// earns: an unmasked frame, and a frame header announcing beyond bytes.
struct BrokenFraming {
  const char* what;
  std::string bytes;
  int code;
};
inline std::vector<BrokenFraming> brokenFramings(uint64_t beyond) {
  unsigned char header[websocket::kMaxHeaderBytes];
  static const unsigned char kMask[4] = {1, 2, 3, 4};
  size_t n = websocket::frameHeader(header, websocket::kBinary, beyond, true, kMask);
  return {
      {"unmasked frame", std::string("\x81\x05noop\n", 7), websocket::kCloseProtocolError},
      {"frame header beyond the bound", std::string(reinterpret_cast<char*>(header), n),
       websocket::kCloseTooBig},
  };
}

#endif  // QVL_NET_WEBSOCKET_TEST_CLIENT_H_
