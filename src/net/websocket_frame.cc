// SPDX-License-Identifier: GPL-2.0-or-later
#include "net/websocket_frame.h"

#include <cstring>

namespace websocket {

namespace {

// checkHeader holds these opcodes to short, unfragmented frames, and feed gathers their payload in
// control_ instead of passing it on in pieces.
bool isControl(int opcode) { return opcode >= 8; }

// Close codes a peer may send: the defined ones that are not reserved for
// local use, and the ranges left to libraries and applications.
bool isSendableCloseCode(int code) {
  if (code >= 3000 && code <= 4999) return true;
  // 1015 falls outside the range, so it is refused like the three codes named here.
  return code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006;
}

// The first step of a UTF-8 sequence: how many continuation bytes follow
// lead and the range of the first; -1 for a byte that starts none.
int utf8Lead(unsigned char lead, unsigned char* low, unsigned char* high) {
  *low = 0x80;
  *high = 0xBF;
  if (lead < 0x80) return 0;
  // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to -1, as do stray
  // continuation bytes (0x80 to 0xBF).
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) *low = 0xA0;   // no overlong forms
    if (lead == 0xED) *high = 0x9F;  // no surrogates
    return 2;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) *low = 0x90;
    if (lead == 0xF4) *high = 0x8F;  // nothing above U+10FFFF
    return 3;
  }
  return -1;
}

// Advances the UTF-8 check over n bytes; false at the first bad byte.
bool utf8Steps(const unsigned char* data, size_t n, int* owed, unsigned char* low,
               unsigned char* high) {
  for (size_t i = 0; i < n; i++) {
    unsigned char c = data[i];
    // The narrowed range holds for the first continuation byte only. For E0 A0 80, E0 sets owed to
    // 2 and low to 0xA0; A0 passes and puts low back to 0x80, so the final 80 passes too.
    if (*owed > 0) {
      if (c < *low || c > *high) return false;
      (*owed)--;
      *low = 0x80;
      *high = 0xBF;
    } else if (c >= 0x80) {
      *owed = utf8Lead(c, low, high);
      if (*owed < 0) return false;
    }
  }
  return true;
}

}  // namespace

// Picks the shortest length form, the only one checkHeader accepts, and returns the bytes written:
// 2 to 14, for which the caller must have room. A masked payload of 300 bytes gives the first
// byte, FE 01 2C and the mask, 8 bytes in all.
size_t frameHeader(unsigned char* header, int opcode, uint64_t n, bool fin,
                   const unsigned char* mask) {
  size_t at = 0;
  header[at++] = static_cast<unsigned char>((fin ? 0x80 : 0) | (opcode & 0x0F));
  unsigned char maskBit = mask != nullptr ? 0x80 : 0;
  if (n < 126) {
    header[at++] = static_cast<unsigned char>(maskBit | n);
  } else if (n <= 0xFFFF) {
    header[at++] = maskBit | 126;
    header[at++] = static_cast<unsigned char>(n >> 8);
    header[at++] = static_cast<unsigned char>(n & 0xFF);
  } else {
    header[at++] = maskBit | 127;
    for (int shift = 56; shift >= 0; shift -= 8) {
      header[at++] = static_cast<unsigned char>(n >> shift & 0xFF);
    }
  }
  if (mask != nullptr) {
    memcpy(header + at, mask, 4);
    at += 4;
  }
  return at;
}

// offset is the position of data[0] within the frame's payload, so a frame can be handled in
// pieces. XOR undoes itself: the same call masks and unmasks.
void maskPayload(unsigned char* data, size_t n, const unsigned char mask[4], uint64_t offset) {
  size_t i = 0;
  // Byte by byte up to a multiple of four, then four at a time.
  for (; i < n && (offset + i) % 4 != 0; i++) data[i] ^= mask[(offset + i) % 4];
  // With offset 6 the loop above takes two bytes (mask[2], mask[3]), so each word from here starts
  // at mask[0]. Copying with memcpy keeps the mask's byte order on any machine and needs no
  // alignment of data.
  uint32_t word;
  memcpy(&word, mask, 4);
  for (; i + 4 <= n; i += 4) {
    uint32_t chunk;
    memcpy(&chunk, data + i, 4);
    chunk ^= word;
    memcpy(data + i, &chunk, 4);
  }
  for (; i < n; i++) data[i] ^= mask[(offset + i) % 4];
}

void appendFrame(std::string* out, int opcode, const std::string& payload, bool fin,
                 const unsigned char* mask) {
  unsigned char header[kMaxHeaderBytes];
  size_t length = frameHeader(header, opcode, payload.size(), fin, mask);
  out->append(reinterpret_cast<const char*>(header), length);
  // Taken after the header went in, so that masking leaves the header and any earlier frames in
  // out untouched.
  size_t start = out->size();
  out->append(payload);
  if (mask != nullptr) {
    maskPayload(reinterpret_cast<unsigned char*>(&(*out)[start]), payload.size(), mask, 0);
  }
}

// The code goes first, high byte first: 1000 becomes 03 E8. Code and reason together must fit
// kMaxControlBytes, or checkHeader at a receiving FrameParser refuses the frame.
std::string closePayload(int code, const std::string& reason) {
  std::string payload;
  payload += static_cast<char>(code >> 8 & 0xFF);
  payload += static_cast<char>(code & 0xFF);
  return payload + reason;
}

bool isUtf8(const unsigned char* data, size_t n) {
  int owed = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // Bytes still owed at the end mean a truncated character; empty input is valid.
  return utf8Steps(data, n, &owed, &low, &high) && owed == 0;
}

FrameParser::FrameParser(uint64_t maxFrameBytes, uint64_t maxMessageBytes, bool requireMask)
    : maxFrameBytes_(maxFrameBytes), maxMessageBytes_(maxMessageBytes), requireMask_(requireMask) {}

// The answer grows once the second byte is in, so takeHeader asks again after each byte: 0xFE
// there makes it 2 + 2 + 4 = 8.
size_t FrameParser::headerNeed() const {
  // The header's length shows in its second byte.
  if (headerHave_ < 2) return 2;
  unsigned char len = header_[1] & 0x7F;
  return 2 + (len == 126 ? 2 : len == 127 ? 8 : 0) + ((header_[1] & 0x80) != 0 ? 4 : 0);
}

// Advances the caller's data and n. False means the input ran out; the bytes so far stay in
// header_ for the next feed.
bool FrameParser::takeHeader(const unsigned char*& data, size_t& n) {
  while (n > 0 && headerHave_ < headerNeed()) {
    header_[headerHave_++] = *data++;
    n--;
  }
  return headerHave_ >= headerNeed();
}

// Judges the frame before any of its payload is taken. The message state changes only after every
// test has passed.
bool FrameParser::checkHeader() {
  fin_ = (header_[0] & 0x80) != 0;
  opcode_ = header_[0] & 0x0F;
  masked_ = (header_[1] & 0x80) != 0;
  if ((header_[0] & 0x70) != 0) return fail(kCloseProtocolError);
  bool known = opcode_ <= kBinary || (opcode_ >= kClose && opcode_ <= kPong);
  if (!known) return fail(kCloseProtocolError);
  if (masked_ != requireMask_) return fail(kCloseProtocolError);
  unsigned char len = header_[1] & 0x7F;
  size_t at = 2;
  if (len == 126) {
    frameLength_ = static_cast<uint64_t>(header_[2]) << 8 | header_[3];
    at = 4;
    if (frameLength_ < 126) return fail(kCloseProtocolError);
  } else if (len == 127) {
    frameLength_ = 0;
    for (int i = 0; i < 8; i++) frameLength_ = frameLength_ << 8 | header_[2 + i];
    at = 10;
    if (frameLength_ <= 0xFFFF || (frameLength_ >> 63) != 0) {
      return fail(kCloseProtocolError);
    }
  } else {
    frameLength_ = len;
  }
  if (masked_) memcpy(mask_, header_ + at, 4);
  // Control frames return before the message tests, so a ping between two fragments leaves the
  // message's state alone.
  if (isControl(opcode_)) {
    if (!fin_ || frameLength_ > kMaxControlBytes) return fail(kCloseProtocolError);
    return true;
  }
  // A continuation belongs to a message begun; a new message waits until
  // the one in progress has ended.
  if ((opcode_ == kContinuation) != inMessage_) return fail(kCloseProtocolError);
  if (frameLength_ > maxFrameBytes_) return fail(kCloseTooBig);
  uint64_t before = opcode_ == kContinuation ? messageBytes_ : 0;
  // Subtracting avoids the overflow a sum could have, and messageBytes_ never exceeds the limit.
  // With a limit of 1000 and 900 counted, a frame of 200 is more than the 100 left.
  if (frameLength_ > maxMessageBytes_ - before) return fail(kCloseTooBig);
  if (opcode_ != kContinuation) {
    inMessage_ = true;
    messageText_ = opcode_ == kText;
    messageBytes_ = 0;
  }
  messageBytes_ += frameLength_;
  return true;
}

// The check's state lives in members, so a character may be split between pieces or frames.
bool FrameParser::textStep(const unsigned char* data, size_t n) {
  if (utf8Steps(data, n, &utf8Owed_, &utf8Low_, &utf8High_)) return true;
  fail(kCloseBadData);
  return false;
}

void FrameParser::endFrame(Handler& handler) {
  inFrame_ = false;
  headerHave_ = 0;
  frameDone_ = 0;
  if (isControl(opcode_)) {
    size_t n = static_cast<size_t>(frameLength_);
    if (opcode_ == kPing) {
      handler.onPing(control_, n);
    } else if (opcode_ == kPong) {
      handler.onPong(control_, n);
    } else {
      // An empty close payload is reported as kCloseNoStatus without the sendable test; a single
      // byte cannot hold a code and is refused.
      int code = n >= 2 ? control_[0] << 8 | control_[1] : kCloseNoStatus;
      if (n == 1 || (n >= 2 && !isSendableCloseCode(code))) {
        fail(kCloseProtocolError);
        return;
      }
      if (n > 2 && !isUtf8(control_ + 2, n - 2)) {
        fail(kCloseBadData);
        return;
      }
      closed_ = true;
      handler.onClose(code, control_ + (n >= 2 ? 2 : 0), n >= 2 ? n - 2 : 0);
    }
    return;
  }
  // More fragments follow: inMessage_ and any owed UTF-8 bytes carry over to the continuation.
  if (!fin_) return;
  inMessage_ = false;
  if (messageText_ && utf8Owed_ != 0) {
    fail(kCloseBadData);
    return;
  }
  utf8Owed_ = 0;
  handler.onMessageEnd();
}

// Unmasks in place, so the caller's buffer changes and onData gets pointers into it. Frames may be
// split anywhere between calls. After a failure or a close frame the remaining input is ignored,
// and later calls return false.
bool FrameParser::feed(unsigned char* data, size_t n, Handler& handler) {
  const unsigned char* p = data;
  while (failure_ == 0 && !closed_) {
    if (!inFrame_) {
      if (!takeHeader(p, n)) break;
      if (!checkHeader()) break;
      inFrame_ = true;
    }
    uint64_t left = frameLength_ - frameDone_;
    size_t take = left < n ? static_cast<size_t>(left) : n;
    unsigned char* piece = data + (p - data);
    if (take > 0) {
      // frameDone_ keeps the mask in step when the payload arrives over several calls.
      if (masked_) maskPayload(piece, take, mask_, frameDone_);
      if (isControl(opcode_)) {
        memcpy(control_ + frameDone_, piece, take);
      } else {
        // Checked before it is handed on, so the handler never gets the piece with the bad byte,
        // though earlier pieces of the message have already gone out.
        if (messageText_ && !textStep(piece, take)) break;
        handler.onData(piece, take, messageText_);
      }
      frameDone_ += take;
      p += take;
      n -= take;
    }
    // The input ran out within the frame; inFrame_ stays set and the next call resumes here. An
    // empty frame passes straight to endFrame without onData.
    if (frameDone_ < frameLength_) break;
    endFrame(handler);
  }
  return failure_ == 0 && !closed_;
}

}  // namespace websocket
