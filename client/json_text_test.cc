// SPDX-License-Identifier: GPL-2.0-or-later
// The client's JSON strings, and its UTF-8 reading against the daemon's.
#include "json_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/utf8.h"
#include "utf8_sequence.h"

namespace qvl::client {
namespace {

TEST(JsonTextTest, StringsKeepUtf8AndReplaceBadBytes) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c\nd\te", "\"a\\\"b\\\\c\\nd\\te\""},
      {"\r\x01\x7F", "\"\\u000d\\u0001\\u007f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xBF",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xBF\""},
      {"x\xC3", "\"x\xEF\xBF\xBD\""},                                // cut short
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"\xE9t\xE9", "\"\xEF\xBF\xBDt\xEF\xBF\xBD\""},                // Latin-1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(jsonString(c.text), c.json);
  }
}

// The client reads UTF-8 exactly as the daemon does: every lead byte with
// every second byte, followed by continuation bytes or not.
TEST(JsonTextTest, Utf8ReadingAgreesWithTheDaemon) {
  for (int lead = 0; lead < 256; lead++) {
    for (int second = 0; second < 256; second++) {
      for (const char* rest : {"\x80\xBF", "\x80", "A"}) {
        std::string bytes{static_cast<char>(lead), static_cast<char>(second)};
        bytes += rest;
        int clientCode = -1;
        unsigned daemonCode = 0;
        size_t client = utf8Sequence(bytes, 0, &clientCode);
        size_t daemon = ::utf8Sequence(reinterpret_cast<const unsigned char*>(bytes.data()),
                                       bytes.size(), &daemonCode);
        ASSERT_EQ(client, daemon) << lead << " " << second << " " << rest;
        if (client > 0) {
          ASSERT_EQ(static_cast<unsigned>(clientCode), daemonCode);
        }
      }
    }
  }
}

}  // namespace
}  // namespace qvl::client
