// SPDX-License-Identifier: GPL-2.0-or-later
#include "net/websocket_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/websocket_handshake.h"

namespace websocket {
namespace {

// Writes down what the parser reports: "T(...)" and "B(...)" for payload
// pieces, "|" for a message's end, "ping(...)", "pong(...)" and
// "close(code,reason)".
class Recorder : public FrameParser::Handler {
 public:
  void onData(const unsigned char* data, size_t n, bool text) override {
    events += text ? "T(" : "B(";
    events.append(reinterpret_cast<const char*>(data), n);
    events += ")";
  }
  void onMessageEnd() override { events += "|"; }
  void onPing(const unsigned char* data, size_t n) override {
    events += "ping(" + std::string(reinterpret_cast<const char*>(data), n) + ")";
  }
  void onPong(const unsigned char* data, size_t n) override {
    events += "pong(" + std::string(reinterpret_cast<const char*>(data), n) + ")";
  }
  void onClose(int code, const unsigned char* reason, size_t n) override {
    events += "close(" + std::to_string(code) + "," +
              std::string(reinterpret_cast<const char*>(reason), n) + ")";
  }
  std::string events;
};

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

const unsigned char kMask[4] = {0x37, 0xfa, 0x21, 0x3d};

std::string masked(int opcode, const std::string& payload, bool fin = true) {
  std::string out;
  appendFrame(&out, opcode, payload, fin, kMask);
  return out;
}

struct Outcome {
  std::string events;
  int failure;
  bool closed;
};

// Feeds input whole, and again one byte at a time: the events must not
// depend on how the bytes arrive.
Outcome parse(const std::string& input, bool requireMask = true, uint64_t maxFrame = 1 << 20,
              uint64_t maxMessage = 1 << 22) {
  Outcome whole;
  {
    FrameParser parser(maxFrame, maxMessage, requireMask);
    Recorder recorder;
    std::string copy = input;
    parser.feed(reinterpret_cast<unsigned char*>(copy.data()), copy.size(), recorder);
    whole = {recorder.events, parser.failure(), parser.closed()};
  }
  FrameParser parser(maxFrame, maxMessage, requireMask);
  Recorder recorder;
  std::string copy = input;
  for (size_t i = 0; i < copy.size(); i++) {
    if (!parser.feed(reinterpret_cast<unsigned char*>(&copy[i]), 1, recorder)) break;
  }
  // Byte-wise delivery splits the payload pieces; what they add up to and
  // the rest of the events stay the same.
  auto joined = [](std::string s) {
    for (size_t at; (at = s.find(")T(")) != std::string::npos;) s.erase(at, 3);
    for (size_t at; (at = s.find(")B(")) != std::string::npos;) s.erase(at, 3);
    return s;
  };
  // Payload before a bad byte may or may not have been handed on.
  if (whole.failure == 0) {
    EXPECT_EQ(joined(recorder.events), joined(whole.events)) << "byte by byte";
  }
  EXPECT_EQ(parser.failure(), whole.failure) << "byte by byte";
  return whole;
}

// The examples of the framing's definition.
TEST(WebSocketFrame, DefinitionExamples) {
  // A single unmasked text frame (as a server sends it).
  EXPECT_EQ(parse(bytes({0x81, 0x05, 'H', 'e', 'l', 'l', 'o'}), false).events, "T(Hello)|");
  // A single masked text frame.
  std::string hello = bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58});
  EXPECT_EQ(masked(kText, "Hello"), hello);
  EXPECT_EQ(parse(hello).events, "T(Hello)|");
  // A fragmented unmasked text message.
  EXPECT_EQ(parse(bytes({0x01, 0x03, 'H', 'e', 'l', 0x80, 0x02, 'l', 'o'}), false).events,
            "T(Hel)T(lo)|");
  // Unmasked ping, masked pong.
  EXPECT_EQ(parse(bytes({0x89, 0x05, 'H', 'e', 'l', 'l', 'o'}), false).events, "ping(Hello)");
  EXPECT_EQ(parse(bytes({0x8a, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58})).events,
            "pong(Hello)");
  // 256 bytes and 64 KiB in one unmasked binary frame: the length forms.
  unsigned char header[kMaxHeaderBytes];
  ASSERT_EQ(frameHeader(header, kBinary, 256, true), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 4), bytes({0x82, 0x7E, 0x01, 0x00}));
  ASSERT_EQ(frameHeader(header, kBinary, 65536, true), 10u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 10),
            bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0}));
  std::string big(65536, 'x');
  Outcome outcome = parse(masked(kBinary, big));
  EXPECT_EQ(outcome.events, "B(" + big + ")|");
}

// The accept value of the definition's example key.
TEST(WebSocketFrame, HandshakeAcceptValue) {
  EXPECT_EQ(acceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_TRUE(isClientKey("dGhlIHNhbXBsZSBub25jZQ=="));
  for (const char* bad : {"", "dGhlIHNhbXBsZSBub25jZQ=", "dGhlIHNhbXBsZSBub25jZSE=",
                          "dGhlIHNhbXBsZSBub25jZQ==dGhl", "dGhlIHNhbXBsZSBub25jZ*=="}) {
    EXPECT_FALSE(isClientKey(bad)) << bad;
  }
}

// Control frames inside a fragmented message, messages in a row, a close.
TEST(WebSocketFrame, FragmentsControlFramesAndClose) {
  std::string input = masked(kBinary, "ab", false) + masked(kPing, "p") +
                      masked(kContinuation, "cd", false) + masked(kPong, "") +
                      masked(kContinuation, "", true) + masked(kText, "line\n") +
                      masked(kClose, closePayload(1000, "bye")) + masked(kText, "after");
  Outcome outcome = parse(input);
  EXPECT_EQ(outcome.events, "B(ab)ping(p)B(cd)pong()|T(line\n)|close(1000,bye)");
  EXPECT_EQ(outcome.failure, 0);
  EXPECT_TRUE(outcome.closed);
  // A close without a code.
  EXPECT_EQ(parse(masked(kClose, "")).events, "close(1005,)");
  // Text across fragments may split a character.
  EXPECT_EQ(parse(masked(kText, "\xc3", false) + masked(kContinuation, "\xa9")).failure, 0);
}

// Frames a client must never send, each with the close code it earns.
TEST(WebSocketFrame, BadFramesFailWithTheirCode) {
  struct Case {
    const char* what;
    std::string input;
    int code;
  };
  std::string payload126(126, 'x');
  std::vector<Case> cases = {
      {"unmasked", bytes({0x81, 0x02, 'h', 'i'}), kCloseProtocolError},
      {"reserved bit", bytes({0xC1, 0x80, 1, 2, 3, 4}), kCloseProtocolError},
      {"unknown opcode", bytes({0x83, 0x80, 1, 2, 3, 4}), kCloseProtocolError},
      {"control opcode 11", bytes({0x8B, 0x80, 1, 2, 3, 4}), kCloseProtocolError},
      {"fragmented ping", masked(kPing, "x", false), kCloseProtocolError},
      {"long ping", masked(kPing, payload126), kCloseProtocolError},
      {"lone continuation", masked(kContinuation, "x"), kCloseProtocolError},
      {"text inside a message", masked(kText, "a", false) + masked(kText, "b"),
       kCloseProtocolError},
      {"long form of a short length", bytes({0x82, 0xFE, 0, 5, 1, 2, 3, 4}), kCloseProtocolError},
      {"64-bit form of a 16-bit length", bytes({0x82, 0xFF, 0, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 4}),
       kCloseProtocolError},
      {"length with the top bit", bytes({0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}),
       kCloseProtocolError},
      {"close of one byte", masked(kClose, "x"), kCloseProtocolError},
      {"close code 1005", masked(kClose, closePayload(1005)), kCloseProtocolError},
      {"close code 999", masked(kClose, closePayload(999)), kCloseProtocolError},
      {"close code 5000", masked(kClose, closePayload(5000)), kCloseProtocolError},
      {"close reason not UTF-8", masked(kClose, closePayload(1000, "\xff")), kCloseBadData},
      {"text not UTF-8", masked(kText, "a\xff"), kCloseBadData},
      {"text overlong", masked(kText, "\xc0\xaf"), kCloseBadData},
      {"text surrogate", masked(kText, "\xed\xa0\x80"), kCloseBadData},
      {"text beyond U+10FFFF", masked(kText, "\xf4\x90\x80\x80"), kCloseBadData},
      {"text cut in a character", masked(kText, "\xe2\x82"), kCloseBadData},
  };
  for (const Case& c : cases) {
    Outcome outcome = parse(c.input);
    EXPECT_EQ(outcome.failure, c.code) << c.what;
    EXPECT_FALSE(outcome.closed) << c.what;
  }
}

// The bounds: a header announcing more than the frame bound fails before
// any payload is read; fragments that add up beyond the message bound too.
TEST(WebSocketFrame, SizeBounds) {
  unsigned char header[kMaxHeaderBytes];
  size_t n = frameHeader(header, kBinary, 1ull << 40, true, kMask);
  Outcome huge = parse(std::string(reinterpret_cast<char*>(header), n), true, 1 << 20);
  EXPECT_EQ(huge.failure, kCloseTooBig);
  EXPECT_EQ(huge.events, "");
  EXPECT_EQ(parse(masked(kBinary, std::string(101, 'x')), true, 100).failure, kCloseTooBig);
  EXPECT_EQ(parse(masked(kBinary, std::string(100, 'x')), true, 100).failure, 0);
  std::string three = masked(kText, std::string(40, 'a'), false) +
                      masked(kContinuation, std::string(40, 'b'), false) +
                      masked(kContinuation, std::string(40, 'c'));
  Outcome tooLong = parse(three, true, 100, 100);
  EXPECT_EQ(tooLong.failure, kCloseTooBig);
  EXPECT_EQ(tooLong.events, "T(" + std::string(40, 'a') + ")T(" + std::string(40, 'b') + ")");
  EXPECT_EQ(parse(three, true, 100, 120).failure, 0);
}

TEST(WebSocketFrame, Utf8Check) {
  auto check = [](const std::string& s) {
    return isUtf8(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  EXPECT_TRUE(check("plain ascii\n"));
  EXPECT_TRUE(check("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"));
  EXPECT_FALSE(check("\xc3"));
  EXPECT_FALSE(check("\x80"));
  EXPECT_FALSE(check("\xe0\x80\x80"));
  EXPECT_FALSE(check("\xf0\x80\x80\x80"));
  EXPECT_FALSE(check("\xf5\x80\x80\x80"));
}

// Masking at any offset within the payload equals masking it whole.
TEST(WebSocketFrame, MaskingAtAnyOffset) {
  std::string text = "The quick brown fox jumps over the lazy dog";
  std::string whole = text;
  maskPayload(reinterpret_cast<unsigned char*>(whole.data()), whole.size(), kMask, 0);
  for (size_t split = 0; split <= text.size(); split++) {
    std::string pieces = text;
    auto* p = reinterpret_cast<unsigned char*>(pieces.data());
    maskPayload(p, split, kMask, 0);
    maskPayload(p + split, pieces.size() - split, kMask, split);
    EXPECT_EQ(pieces, whole) << split;
  }
  maskPayload(reinterpret_cast<unsigned char*>(whole.data()), whole.size(), kMask, 0);
  EXPECT_EQ(whole, text);
}

}  // namespace
}  // namespace websocket
