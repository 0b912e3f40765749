// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target: any bytes as what a browser connection's client sends,
// parsed as frames. The first byte chooses the piece size and the bounds.
// Fed whole or in pieces the parser must reach the same end (failure code,
// close) and hand on the same payload; it never hands on more payload than
// it was given, never more than the bounds allow for one message, and text
// it hands on is well-formed UTF-8 once the message has ended.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/websocket_frame.h"

namespace {

void check(bool condition) {
  if (!condition) abort();
}

class Collector : public websocket::FrameParser::Handler {
 public:
  explicit Collector(uint64_t maxMessage) : maxMessage_(maxMessage) {}
  void onData(const unsigned char* data, size_t n, bool text) override {
    payload.append(reinterpret_cast<const char*>(data), n);
    message_ += n;
    check(message_ <= maxMessage_);
    if (text) text_.append(reinterpret_cast<const char*>(data), n);
  }
  void onMessageEnd() override {
    check(websocket::isUtf8(reinterpret_cast<const unsigned char*>(text_.data()), text_.size()));
    text_.clear();
    message_ = 0;
    messages++;
  }
  void onPing(const unsigned char*, size_t n) override { check(n <= websocket::kMaxControlBytes); }
  void onClose(int code, const unsigned char*, size_t n) override {
    check(n <= websocket::kMaxControlBytes - 2);
    check(code >= 1000 && code < 5000);
  }
  std::string payload;
  int messages = 0;

 private:
  uint64_t maxMessage_;
  uint64_t message_ = 0;
  std::string text_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = (data[0] & 15) + 1;
  uint64_t maxFrame = 64u << (data[0] >> 4 & 3);
  uint64_t maxMessage = maxFrame * 3;
  bool requireMask = (data[0] & 0x40) == 0;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string whole = input;
  websocket::FrameParser first(maxFrame, maxMessage, requireMask);
  Collector a(maxMessage);
  bool open = first.feed(reinterpret_cast<unsigned char*>(whole.data()), whole.size(), a);
  check(open == (first.failure() == 0 && !first.closed()));
  check(a.payload.size() <= input.size());

  std::string split = input;
  websocket::FrameParser second(maxFrame, maxMessage, requireMask);
  Collector b(maxMessage);
  for (size_t at = 0; at < split.size(); at += piece) {
    size_t n = split.size() - at < piece ? split.size() - at : piece;
    if (!second.feed(reinterpret_cast<unsigned char*>(&split[at]), n, b)) break;
  }
  check(first.failure() == second.failure());
  check(first.closed() == second.closed());
  if (first.failure() == 0) {
    check(a.payload == b.payload);
    check(a.messages == b.messages);
  }
  return 0;
}
