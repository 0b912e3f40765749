// SPDX-License-Identifier: GPL-2.0-or-later
#include "web/status_chart.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "protocol/protocol_test_support.h"
#include "records/status_history.h"

namespace {

class StatusChartTest : public ::testing::Test {
 protected:
  StatusChartTest() {
    // The days are local days; the test's clock is read in UTC.
    setenv("TZ", "UTC", 1);
    tzset();
    useScratchConfig(dir);
    Status::get().clear();
  }
  ~StatusChartTest() override { Status::get().clear(); }

  void add(const char* date, int times, const char* result = "OK") {
    const char* info[4] = {"", "", "", ""};
    for (int i = 0; i < times; i++) {
      Status::get().addSession(date, "10:00:00", "u", 1024, result, info);
    }
  }

  // The texts between each open and the next close in the chart.
  static std::vector<std::string> between(const std::string& chart, const std::string& open,
                                          const std::string& close) {
    std::vector<std::string> found;
    for (size_t at = chart.find(open); at != std::string::npos; at = chart.find(open, at + 1)) {
      size_t from = at + open.size();
      found.push_back(chart.substr(from, chart.find(close, from) - from));
    }
    return found;
  }

  ScratchDir dir;
};

// Fourteen days up to today across the turn of a year: each day's good
// sessions as a number and a bar in proportion to the busiest day; failed
// sessions and older days do not count.
TEST_F(StatusChartTest, TheLastFourteenDaysWithTheirCounts) {
  add("20270104", 2);
  add("20270103", 4);
  add("20270103", 1, "failed");
  add("20261222", 1);
  add("20261221", 5);  // fourteen days back: before the chart
  add("20270105", 7);  // a clock set back: not yet shown
  std::string chart = discsPerDaySection(utc(2027, 1, 4, 12, 0, 0)).cstr();
  std::vector<std::string> days = between(chart, "<time datetime=\"", "</time>");
  ASSERT_EQ(days.size(), 14u) << chart;
  EXPECT_EQ(days.front(), "2026-12-22\">12-22");
  EXPECT_EQ(days[9], "2026-12-31\">12-31");
  EXPECT_EQ(days[10], "2027-01-01\">01-01");
  EXPECT_EQ(days.back(), "2027-01-04\">01-04");
  std::vector<std::string> counts = between(chart, "<span class=\"count\">", "</span>");
  std::vector<std::string> heights = between(chart, "style=\"height: ", "%");
  std::vector<std::string> wantCounts(14, "0");
  std::vector<std::string> wantHeights(14, "0");
  wantCounts[0] = "1", wantHeights[0] = "25";
  wantCounts[12] = "4", wantHeights[12] = "100";
  wantCounts[13] = "2", wantHeights[13] = "50";
  EXPECT_EQ(counts, wantCounts) << chart;
  EXPECT_EQ(heights, wantHeights) << chart;
  // The numbers are the text; the bars are hidden from screen readers.
  EXPECT_NE(chart.find("<caption><i18n>status.chart.caption</i18n></caption>"), std::string::npos);
  EXPECT_EQ(between(chart, "<span class=\"column\" aria-hidden=\"true\">", "</td>").size(), 14u);
  EXPECT_EQ(chart.find("<script"), std::string::npos);
}

TEST_F(StatusChartTest, AnEmptyHistoryAndTheDaysKept) {
  std::string chart = discsPerDaySection(utc(2027, 1, 4, 12, 0, 0)).cstr();
  EXPECT_EQ(between(chart, "<span class=\"count\">", "</span>"), std::vector<std::string>(14, "0"));
  EXPECT_EQ(between(chart, "style=\"height: ", "%"), std::vector<std::string>(14, "0"));
  // Only the newest dates are kept.
  for (int day = 1; day <= 28; day++) {
    for (int month = 1; month <= 3; month++) {
      char date[48];
      snprintf(date, sizeof date, "2026%02d%02d", month, day);
      add(date, 1);
    }
  }
  std::map<std::string, int> kept = Status::get().goodSessionsPerDay();
  ASSERT_EQ(kept.size(), Status::kDaysKept);
  EXPECT_EQ(kept.rbegin()->first, "20260328");
  EXPECT_EQ(kept.begin()->first, "20260123");  // 84 dates, the oldest 22 dropped
}

}  // namespace
