// SPDX-License-Identifier: GPL-2.0-or-later
#include "verify/set_index.h"

#include <gtest/gtest.h>

namespace qvl::tools {
namespace {

// Runs setIndexLine over a table of first lines and the output each must give. Two lines name a
// disc: one broken off after a comma, one with blanks, escapes and no volume. The others must give
// an empty string, because a field is missing, quoted, unended, too long or out of range.
TEST(SetIndexLine, TheFirstLineOfTheIndexNamesTheDisc) {
  const struct {
    const char* line;
    const char* named;
  } cases[] = {
      {R"({"set":"PHOTOS","id":"0a1b","disc":2,"discs":3,"volume":"PHOTOS_2_OF_3","bytes":9,)",
       "set: disc=2 discs=3 id=0a1b name=PHOTOS volume=PHOTOS_2_OF_3"},
      {R"({ "discs" : 12, "disc" : 12, "set" : "a \"b\" \u00e9\n", "id" : "x"})",
       "set: disc=12 discs=12 id=x name=a%20%22b%22%20%C3%A9%0A volume="},
      {R"({"set":"S","id":"x","disc":4,"discs":3})", ""},
      {R"({"set":"S","id":"x","disc":0,"discs":3})", ""},
      {R"({"set":"S","disc":1,"discs":3})", ""},
      {R"({"set":"S","id":"x","disc":"1","discs":3})", ""},
      {R"({"disc":1,"discs":3,"id":"x","set":"unended)", ""},
      {R"({"set":"S","id":"x","disc":1,"discs":99999999})", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(setIndexLine(c.line), c.named) << c.line;
}

}  // namespace
}  // namespace qvl::tools
