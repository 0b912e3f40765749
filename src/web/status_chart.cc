// SPDX-License-Identifier: GPL-2.0-or-later
#include "web/status_chart.h"

#include <cstdio>
#include <map>
#include <string>

#include "records/status_history.h"

namespace {

struct Day {
  std::string key;    // "YYYYMMDD", as the history counts it
  std::string date;   // "YYYY-MM-DD" for the datetime attribute
  std::string label;  // "MM-DD" under the bar
};

// The day back days before now's, by the calendar (noon, so that a
// change of summer time does not skip or repeat a day).
Day dayBefore(time_t now, int back) {
  struct tm t;
  localtime_r(&now, &t);
  t.tm_mday -= back;
  t.tm_hour = 12;
  t.tm_min = 0;
  t.tm_sec = 0;
  t.tm_isdst = -1;
  time_t noon = mktime(&t);
  localtime_r(&noon, &t);
  char key[48], date[48], label[32];
  snprintf(key, sizeof key, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  snprintf(date, sizeof date, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  snprintf(label, sizeof label, "%02d-%02d", t.tm_mon + 1, t.tm_mday);
  return {key, date, label};
}

}  // namespace

String discsPerDaySection(time_t now) {
  std::map<std::string, int> perDay = Status::get().goodSessionsPerDay();
  Day days[kChartDays];
  int counts[kChartDays];
  int most = 0;
  for (int i = 0; i < kChartDays; i++) {
    days[i] = dayBefore(now, kChartDays - 1 - i);
    auto found = perDay.find(days[i].key);
    counts[i] = found == perDay.end() ? 0 : found->second;
    if (counts[i] > most) most = counts[i];
  }
  std::string out =
      "<table class=\"chart\">\n<caption><i18n>status.chart.caption</i18n></caption>\n";
  out += "<thead><tr>";
  for (const Day& day : days) {
    out += "<th scope=\"col\"><time datetime=\"" + day.date + "\">" + day.label + "</time></th>";
  }
  out += "</tr></thead>\n<tbody><tr>";
  for (int i = 0; i < kChartDays; i++) {
    // The bar is drawing only; the number beneath says the same in words.
    int height = most > 0 ? counts[i] * 100 / most : 0;
    out += "<td><span class=\"column\" aria-hidden=\"true\"><span class=\"bar\" style=\"height: " +
           std::to_string(height) + "%\"></span></span><span class=\"count\">" +
           std::to_string(counts[i]) + "</span></td>";
  }
  out += "</tr></tbody>\n</table>\n";
  return String(out.c_str());
}
