// SPDX-License-Identifier: GPL-2.0-or-later
// The frames of a browser connection (the WebSocket framing): a parser of
// the frames a client sends and the encoders of frames in both directions.
//
// WebSocketFrameParser is fed the bytes of a connection in pieces of any
// size and hands their meaning to a Handler: the payload of text and binary
// messages as it arrives (unmasked, in order, a message possibly in many
// pieces and fragments), ping and pong payloads, and the close frame. It
// enforces the client's side of the framing: every frame masked, reserved
// bits clear, known opcodes only, control frames of at most 125 bytes and
// never fragmented, continuations only inside a fragmented message,
// lengths in their shortest form, text that is well-formed UTF-8, close
// codes that may be sent. A frame whose header announces more than the
// frame bound, or a message growing beyond the message bound, fails with
// kCloseTooBig before any of its payload is taken. After a failure or a
// close frame the parser takes nothing more.
//
// Plain values, one thread per object; the functions are pure.
#ifndef QVL_NET_WEBSOCKET_FRAME_H_
#define QVL_NET_WEBSOCKET_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace websocket {

// Opcodes.
constexpr int kContinuation = 0;
constexpr int kText = 1;
constexpr int kBinary = 2;
constexpr int kClose = 8;
constexpr int kPing = 9;
constexpr int kPong = 10;

// Close codes.
constexpr int kCloseNormal = 1000;
constexpr int kCloseProtocolError = 1002;
constexpr int kCloseNoStatus = 1005;  // a close frame without a code
constexpr int kCloseBadData = 1007;
constexpr int kCloseTooBig = 1009;

// The longest payload of a control frame (bytes).
constexpr size_t kMaxControlBytes = 125;
// The longest frame header: 2 bytes, 8 of length, 4 of mask.
constexpr size_t kMaxHeaderBytes = 14;

// Writes the header of a frame with n payload bytes into header (at least
// kMaxHeaderBytes) and returns its length; mask (4 bytes) is put in when
// given, and the caller masks the payload (maskPayload).
size_t frameHeader(unsigned char* header, int opcode, uint64_t n, bool fin,
                   const unsigned char* mask = nullptr);
// XORs n bytes with mask, the first byte being at offset bytes into the
// frame's payload.
void maskPayload(unsigned char* data, size_t n, const unsigned char mask[4], uint64_t offset);
// A whole frame appended to out: unmasked (the server's) or masked with
// mask (a client's).
void appendFrame(std::string* out, int opcode, const std::string& payload, bool fin = true,
                 const unsigned char* mask = nullptr);
// The payload of a close frame: the code, then the reason.
std::string closePayload(int code, const std::string& reason = "");

// Whether n bytes are well-formed UTF-8 that ends at a character boundary.
bool isUtf8(const unsigned char* data, size_t n);

class FrameParser {
 public:
  class Handler {
   public:
    virtual ~Handler() = default;
    // n payload bytes of the current text (text) or binary message.
    virtual void onData(const unsigned char* data, size_t n, bool text) = 0;
    // The message whose payload onData gave has ended.
    virtual void onMessageEnd() {}
    virtual void onPing(const unsigned char* data, size_t n) = 0;
    virtual void onPong(const unsigned char* /*data*/, size_t /*n*/) {}
    // A close frame: code (kCloseNoStatus without one) and reason.
    virtual void onClose(int code, const unsigned char* reason, size_t n) = 0;
  };

  // maxFrameBytes bounds one frame's payload, maxMessageBytes one message's
  // (all its fragments). requireMask: frames of a client (servers' frames
  // are unmasked and parsed with false).
  FrameParser(uint64_t maxFrameBytes, uint64_t maxMessageBytes, bool requireMask = true);

  // Parses n bytes, unmasking them in place, and calls handler. Returns
  // false once the stream is over: failed (failure() gives the close code)
  // or closed by a close frame. Bytes after that are not looked at.
  bool feed(unsigned char* data, size_t n, Handler& handler);

  // The close code of the failure, 0 while there is none.
  int failure() const { return failure_; }
  bool closed() const { return closed_; }

 private:
  // Takes header bytes from data; true once the header is complete.
  bool takeHeader(const unsigned char*& data, size_t& n);
  // Checks the complete header; false (failure_ set) when it is refused.
  bool checkHeader();
  // The header bytes needed as far as the ones taken tell.
  size_t headerNeed() const;
  // Records the failure; returns false for the caller to pass on.
  bool fail(int code) {
    failure_ = code;
    return false;
  }
  void endFrame(Handler& handler);
  bool textStep(const unsigned char* data, size_t n);

  const uint64_t maxFrameBytes_;
  const uint64_t maxMessageBytes_;
  const bool requireMask_;
  unsigned char header_[kMaxHeaderBytes];
  size_t headerHave_ = 0;
  bool inFrame_ = false;  // header done, payload being taken
  int opcode_ = 0;
  bool fin_ = false;
  bool masked_ = false;
  unsigned char mask_[4] = {0, 0, 0, 0};
  uint64_t frameLength_ = 0;
  uint64_t frameDone_ = 0;
  // The fragmented message in progress: its type and size so far.
  bool inMessage_ = false;
  bool messageText_ = false;
  uint64_t messageBytes_ = 0;
  // UTF-8 check across pieces: continuation bytes still owed and the
  // range of the next one.
  int utf8Owed_ = 0;
  unsigned char utf8Low_ = 0x80;
  unsigned char utf8High_ = 0xBF;
  // A control frame's payload is gathered whole.
  unsigned char control_[kMaxControlBytes];
  int failure_ = 0;
  bool closed_ = false;
};

}  // namespace websocket

#endif  // QVL_NET_WEBSOCKET_FRAME_H_
