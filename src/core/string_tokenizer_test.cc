// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/string_tokenizer.h"

#include <gtest/gtest.h>

#include "core/exception.h"

namespace {

TEST(StringTokenizerTest, SkipsRunsOfDelimitersAndThrowsAtTheEnd) {
  const char* text = ",,a,,b";
  StringTokenizer t(text);
  EXPECT_STREQ(t.nextToken(","), "a");
  EXPECT_STREQ(t.nextToken(""), "b");  // an empty set keeps the current one
  bool thrown = false;
  try {
    t.nextToken("");
  } catch (NoSuchElementException* e) {
    thrown = true;
    delete e;
  }
  EXPECT_TRUE(thrown);
  EXPECT_STREQ(text, ",,a,,b");
}

TEST(StringTokenizerTest, NewDelimitersSeeTheRestOfTheText) {
  StringTokenizer t("name = some value");
  EXPECT_STREQ(t.nextToken(" ="), "name");
  EXPECT_STREQ(t.nextToken(" ="), "some");
  // The blank that ended "some" is still in the text for the next call.
  EXPECT_STREQ(t.nextToken("\n"), " value");
}

}  // namespace
