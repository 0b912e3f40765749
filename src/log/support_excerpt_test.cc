// SPDX-License-Identifier: GPL-2.0-or-later
#include <string>
#include <vector>

#include "log/log.h"
#include "log/log_test_support.h"

namespace {

using Lines = std::vector<std::string>;

Lines numbered(const char* name, int from, int to) {
  Lines lines;
  for (int i = from; i <= to; i++) lines.push_back(name + std::to_string(i));
  return lines;
}

Lines joined(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class SupportExcerptTest : public LogTest {
 protected:
  void SetUp() override { start(1, "", true); }
  void writeAll(const Lines& texts) {
    for (const std::string& text : texts) log.print(5, text.c_str());
  }
  Lines excerpt() { return withoutPrefixes(splitLines(takeSupportLog())); }
};

TEST_F(SupportExcerptTest, IdleEntryEndsTheHeadAndOldLinesGiveWayToTheCutMarker) {
  Lines head = joined({numbered("head ", 1, 5), {"waiting for request..."}});
  writeAll(head);
  writeAll(numbered("line ", 1, 1000));
  EXPECT_EQ(excerpt(), joined({head, {"<-- cut -->"}, numbered("line ", 401, 1000)}));
}

TEST_F(SupportExcerptTest, HeadHoldsAtMost200Lines) {
  writeAll(numbered("line ", 1, 999));
  EXPECT_EQ(excerpt(), numbered("line ", 1, 999));
  writeAll(numbered("line ", 1000, 1000));
  // Took the lines above; what is left is the head and the new line.
  EXPECT_EQ(excerpt(), joined({numbered("line ", 1, 200), numbered("line ", 1000, 1000)}));
}

TEST_F(SupportExcerptTest, TakingKeepsTheHeadAndLaterLinesFormAWholeWindow) {
  Lines head = {"start", "waiting for request..."};
  writeAll(head);
  writeAll(numbered("before ", 1, 500));
  EXPECT_EQ(excerpt(), joined({head, numbered("before ", 1, 500)}));
  EXPECT_EQ(excerpt(), head);
  writeAll(numbered("after ", 1, 800));
  EXPECT_EQ(excerpt(), joined({head, {"<-- cut -->"}, numbered("after ", 401, 800)}));
}

}  // namespace
