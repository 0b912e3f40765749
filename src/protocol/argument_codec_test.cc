// SPDX-License-Identifier: GPL-2.0-or-later
#include "protocol/argument_codec.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::string decoded(const std::string& word, int protocol, bool utf8) {
  std::string buffer = word;
  decodeArgument(buffer.data(), protocol, utf8);
  return buffer.c_str();
}

std::string encoded(const std::string& text) {
  std::unique_ptr<String> s(encodeName(text.c_str()));
  return s->cstr();
}

TEST(ArgumentCodecTest, SplitsIntoAtMostSixWords) {
  char line[] = " putFile\ta  b\vc\fd e f g ";
  char* words[kMaxCommandWords];
  ASSERT_EQ(splitCommandLine(line, words), 6);
  const char* want[] = {"putFile", "a", "b", "c", "d", "e"};
  for (int i = 0; i < 6; i++) EXPECT_STREQ(words[i], want[i]);
  char empty[] = "  \t ";
  EXPECT_EQ(splitCommandLine(empty, words), 0);
}

TEST(ArgumentCodecTest, Backslashes) {
  struct Case {
    const char* word;
    const char* text;
  } cases[] = {{"my\\_file", "my file"}, {"a\\\\b", "a\\b"}, {"\\%x", "%x"},
               {"end\\", "end"},         {"%20", "%20"},     {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(decoded(c.word, 3, false), c.text) << c.word;
}

TEST(ArgumentCodecTest, PercentEscapes) {
  struct Case {
    const char* word;
    bool utf8;
    std::string text;
  } cases[] = {
      {"a%20b", false, "a b"},
      {"a%zzb", false, "a_zb"},          // bad escape: "_" and one character dropped
      {"%u00e9", true, "\xc3\xa9"},      // UTF-8 when the image tool takes it
      {"%u00E9", false, "\xe9"},         // else the byte itself
      {"%u20ac", true, "\xe2\x82\xac"},  // three bytes from 2048 on
      {"%u20ac", false, "_"},            // no byte for it
      {"%e9", true, "\xc3\xa9"},
      {"%7F%41", false,
       "\x7f"
       "A"},
      {"%00x", false, "_x"},  // code 0
      {"%u0000", true, "_"},
      {"%uzz12", false, "_z12"},
      {"abc%", false, "abc"},  // an escape at the end ends the word
      {"abc%u", false, "abc"},
      {"a%4", false, "a_"},  // too few digits
      {"a%u12", false, "a_2"},
      {"%uFFFF", true, "\xef\xbf\xbf"},
      // A surrogate pair is one character beyond 0xFFFF; a lone half is none.
      {"x%uD83D%uDE00y", true, "x\xf0\x9f\x98\x80y"},
      {"%udbff%udfff", true, "\xf4\x8f\xbf\xbf"},
      {"x%uD83D%uDE00y", false, "x_y"},
      {"%uD83Dx", true, "_x"},
      {"%uDE00", true, "_"},
      {"%uD83D%u0041", true, "_A"},
      {"%uD83D%uD83D%uDE00", true, "_\xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decoded(c.word, 4, c.utf8), c.text) << c.word << " utf8=" << c.utf8;
  }
}

TEST(ArgumentCodecTest, EncodeName) {
  struct Case {
    std::string text;
    const char* name;
  } cases[] = {
      {"plain-Name_1.txt", "plain-Name_1.txt"},
      {"a b%c", "a%20b%25c"},
      {"\xc3\xa9t\xc3\xa9", "%E9t%E9"},  // UTF-8 read as characters
      {"\xe2\x82\xac", "%u20AC"},
      {"\xe9t\xe9", "%E9t%E9"},              // malformed: byte by byte
      {"\xc3", "%C3"},                       // cut sequence
      {"\xc0\xaf", "%C0%AF"},                // overlong
      {"\xed\xa0\x80", "%ED%A0%80"},         // surrogate
      {"\xf0\x9f\x98\x80", "%uD83D%uDE00"},  // beyond four hex digits: a surrogate pair
      {"\xf4\x8f\xbf\xbf", "%uDBFF%uDFFF"},
      {"\x7f~!", "%7F~!"},
  };
  for (const Case& c : cases) EXPECT_EQ(encoded(c.text), c.name) << c.name;
}

TEST(ArgumentCodecTest, EncodedNamesDecodeBack) {
  const char* names[] = {"a b", "100%", "\xc3\xa9", "x\ty", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  for (const char* n : names) EXPECT_EQ(decoded(encoded(n), 4, true), n) << n;
}

}  // namespace
