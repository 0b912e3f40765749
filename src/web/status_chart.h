// SPDX-License-Identifier: GPL-2.0-or-later
// The status page's small chart of the discs written on each of the last
// kChartDays days, from the history's good sessions per day: a table whose
// cells hold the counts as text (what a screen reader reads) and bars
// drawn with plain HTML and CSS, the tallest day at full height. No script.
// Any web thread; the history is copied under its lock.
#ifndef QVL_WEB_STATUS_CHART_H_
#define QVL_WEB_STATUS_CHART_H_

#include <ctime>

#include "core/string.h"

// Days the chart shows, today included.
inline constexpr int kChartDays = 14;

// The chart for "<!-- chart -->", with days counted back from now (local
// time).
String discsPerDaySection(time_t now);

#endif  // QVL_WEB_STATUS_CHART_H_
