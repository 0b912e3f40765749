// SPDX-License-Identifier: GPL-2.0-or-later
// The client's encoding against the daemon's own decoder and encoder, and
// the reading of reply lines.
#include "protocol_text.h"

#include <gtest/gtest.h>

#include <memory>

#include "client_error.h"
#include "protocol/argument_codec.h"

namespace qvl::client {
namespace {

std::string daemonDecodes(const std::string& word, bool utf8) {
  std::string copy = word;
  decodeArgument(copy.data(), 4, utf8);
  return copy.c_str();
}

std::string daemonEncodes(const std::string& text) {
  std::unique_ptr<String> s(encodeName(text.c_str()));
  return s->cstr();
}

TEST(QvlProtocolText, NamesArriveAsTheyWereWhateverTheyHold) {
  struct Case {
    const char* name;
    const char* withoutUtf8;  // what the daemon makes of it without UTF-8 names
  };
  const Case cases[] = {
      {"plain.txt", "plain.txt"},
      {"a file with blanks", "a file with blanks"},
      {"100% sure", "100% sure"},
      {"tab\there", "tab\there"},
      {"%41 is not A", "%41 is not A"},
      {"a..b/c", "a..b/c"},
      {"~!@#$^&*()[]{}|;:'\",.<>?", "~!@#$^&*()[]{}|;:'\",.<>?"},
      {"caf\xC3\xA9", "caf\xE9"},          // U+00E9: one byte without UTF-8
      {"\xE6\x97\xA5\xE6\x9C\xAC", "__"},  // U+65E5 U+672C: above 255
      {"line\nbreak", "line\nbreak"},
      {"del\x7F", "del\x7F"},
      {"dir/sub dir/f", "dir/sub dir/f"},
      {"smile \xF0\x9F\x98\x80", "smile _"},  // U+1F600: a surrogate pair
  };
  for (const Case& c : cases) {
    std::optional<std::string> word = encodeArgument(c.name);
    ASSERT_TRUE(word) << c.name;
    // One word: nothing the daemon splits at, nothing below 33.
    for (char ch : *word) EXPECT_GT(static_cast<unsigned char>(ch), 32) << c.name;
    EXPECT_EQ(daemonDecodes(*word, true), c.name);
    EXPECT_EQ(daemonDecodes(*word, false), c.withoutUtf8) << c.name;
    // The same text as the daemon's own encoding of names, and back.
    EXPECT_EQ(*word, daemonEncodes(c.name));
    EXPECT_EQ(decodeName(daemonEncodes(c.name)), c.name);
  }
}

TEST(QvlProtocolText, WhatCannotBeCarriedIsRefused) {
  EXPECT_FALSE(encodeArgument(""));
  EXPECT_EQ(decodeName("%uD83Dx%uDE00"), "_x_");  // halves of a pair without the other
  // Bytes that are not UTF-8 go one by one; the daemon reads them as
  // Latin-1 (as UTF-8 with UTF-8 names on).
  std::optional<std::string> latin = encodeArgument("caf\xE9");
  ASSERT_TRUE(latin);
  EXPECT_EQ(*latin, "caf%E9");
  EXPECT_EQ(daemonDecodes(*latin, false), "caf\xE9");
  EXPECT_EQ(daemonDecodes(*latin, true), "caf\xC3\xA9");
}

// Nothing the daemon sends reaches the terminal as a control sequence.
TEST(QvlProtocolText, TextsForTheTerminalHoldNoControlCharacters) {
  EXPECT_EQ(printable("a\x1b[2Jb\tc\r\x7f"), "a?[2Jb c??");
  EXPECT_EQ(printable("usage\nline", true), "usage\nline");
  EXPECT_EQ(printable("usage\nline"), "usage?line");
  EXPECT_EQ(printable("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(QvlProtocolText, CommandLinesKeepTheDaemonsLimits) {
  EXPECT_EQ(commandLine({"putFile", "a%20b", "12", "644", "0"}), "putFile a%20b 12 644 0");
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"a", "b", "c", "d", "e", "f", "g"},
      {"mkdir", ""},
      {"mkdir", "a b"},
      {"mkdir", "a\tb"},
      {"mkdir", std::string(1020, 'x')},
  };
  for (const auto& words : bad) {
    EXPECT_THROW(commandLine(words), UsageError) << (words.empty() ? "" : words[0]);
  }
  EXPECT_NO_THROW(commandLine({"mkdir", std::string(1017, 'x')}));  // 1023 in all
}

TEST(QvlProtocolText, ReplyLinesAreSortedByTheirFirstWord) {
  using K = ReplyLine::Kind;
  struct Case {
    const char* line;
    int protocol;
    K kind;
    const char* tag;
    int code;
    int writer;
    const char* text;
  };
  const Case cases[] = {
      {"OK ", 4, K::kOk, "", 0, -1, ""},
      {"OK", 4, K::kOk, "", 0, -1, ""},
      {"OK connected", 4, K::kOk, "", 0, -1, "connected"},
      {"ERR Invalid password.", 4, K::kErr, "", 0, -1, "Invalid password."},
      {"HINT rank 2", 4, K::kHint, "", 0, -1, "rank 2"},
      {"INFO QVLserver Pro 2.6.8", 4, K::kInfo, "", 0, -1, "QVLserver Pro 2.6.8"},
      {"CDRECORD Track 01:    1 of   10 MB", 4, K::kTool, "CDRECORD", 0, -1,
       "Track 01:    1 of   10 MB"},
      {"MKISOFS  12.34% done", 4, K::kTool, "MKISOFS", 0, -1, " 12.34% done"},
      {"QVLverify 3 MB, 2", 4, K::kTool, "QVLverify", 0, -1, "3 MB, 2"},
      {"199 1 VIRTUAL CD free", 4, K::kNumbered, "", 199, -1, "1 VIRTUAL CD free"},
      {"901 W0 CD-RW expected, CD-R found -> eject", 5, K::kNumbered, "", 901, 0,
       "CD-RW expected, CD-R found -> eject"},
      {"901 W0 CD-RW expected", 4, K::kNumbered, "", 901, -1, "W0 CD-RW expected"},
      {"199 Wx 1 a free", 5, K::kNumbered, "", 199, -1, "Wx 1 a free"},
      {"HTTP/1.0 501 Not Implemented", 4, K::kOther, "HTTP/1.0", 0, -1,
       "HTTP/1.0 501 Not Implemented"},
  };
  for (const Case& c : cases) {
    ReplyLine r = parseReplyLine(c.line, c.protocol);
    EXPECT_EQ(r.kind, c.kind) << c.line;
    EXPECT_EQ(r.tag, c.tag) << c.line;
    EXPECT_EQ(r.code, c.code) << c.line;
    EXPECT_EQ(r.writer, c.writer) << c.line;
    EXPECT_EQ(r.text, c.text) << c.line;
  }
}

}  // namespace
}  // namespace qvl::client
