// SPDX-License-Identifier: GPL-2.0-or-later
// Two answers for monitoring, outside the document directory: "/metrics"
// gives the daemon's figures in the Prometheus text format, "/health"
// whether the configuration is usable. Pure text producers over the
// process-wide state (connections, job history, writers, spool store,
// problem record); any web thread.
#ifndef QVL_WEB_SERVER_FIGURES_H_
#define QVL_WEB_SERVER_FIGURES_H_

#include <string>

// The Prometheus text exposition (format 0.0.4) of: the version and the
// process's start time, command connections open and made since the
// start, jobs ended since the start by result (and those the sessions log
// holds), bytes written by the good jobs since the start, a histogram of
// the jobs' durations, writers in use and each writer's state, the jobs
// waiting for a writer per medium, the spool store's use and limit, and
// the configuration's error level.
std::string metricsText();

// Whether the configuration is usable (error level below 100); *text is
// "ok" then, else the first error and, on a second line after "What to
// do: ", its advice as plain text (when the record holds advice, not a
// help page).
bool healthText(std::string* text);

#endif  // QVL_WEB_SERVER_FIGURES_H_
