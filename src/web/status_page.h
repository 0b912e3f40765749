// SPDX-License-Identifier: GPL-2.0-or-later
// The generated parts of the status page and the whole about page. Each
// section is the text that replaces its marker in "/status.html": table
// rows in the page's cell colours with "<i18n>" elements that the page
// processing translates afterwards. The markers, in the order they are
// replaced: "<!-- connects -->", "<!-- sessions -->", "<!-- statistics -->",
// "<!-- store -->", "<!-- writers -->", "<!-- queue -->" and
// "<!-- health -->".
//
// Texts that come from outside (user IDs, peer names, results, project
// texts, drive descriptions, tool versions) are escaped for HTML.
//
// Threads: any web thread, at the same time as jobs run. The history and
// its totals are copied under the history's lock; the writer states are
// read without a lock (a torn read only changes one displayed figure).
// Each section throws the configuration accessors' Exception* for a
// missing or mistyped item; the page request then fails.
#ifndef QVL_WEB_STATUS_PAGE_H_
#define QVL_WEB_STATUS_PAGE_H_

#include "core/string.h"

// The spool store's figures that the page shows. A null StoreFigures* means
// there is no store: each figure shows "?".
struct StoreFigures {
  int openSessions = 0;           // open upload sessions
  int sessionsTotal = 0;          // sessions in the spool directory
  long long sizeInKBytes = 0;     // kilobytes used
  long long maxSizeInKBytes = 0;  // the maximum, kilobytes
};

class StatusPage {
 public:
  // Open connections and projects against their maximums.
  static String connectsSection(const StoreFigures* store);
  // The header row and the newest historyLength rows of the history,
  // newest first.
  static String sessionsSection();
  // Sessions and gigabytes written since the start and in all.
  static String statisticsSection();
  // Projects in the spool directory, the limit per project, used and
  // maximum megabytes.
  static String storeSection(const StoreFigures* store);
  // One row per detected writer: number, description, media, state (with
  // the tool that does the step), the job (owner when showUsers is on,
  // volume, medium, megabytes, speed, time left while it writes) and a
  // drawn progress bar, or the labelled time left of the wait for a disc.
  // One row that says so when no writer was found. A quarantined writer's
  // row is followed by one that says so.
  static String writersSection();
  // The health table's rows (web/health_tables.h). For "<!-- health -->".
  static String healthSection();
  // The jobs waiting for a writer in the order they came: rank, owner
  // (anonymous unless showUsers is on) and medium; one row that says so
  // when none waits. For "<!-- queue -->".
  static String queueSection();
  // Whether a writer is busy or a job waits: the page then reloads by
  // itself.
  static bool jobRunning();
  // The complete "/about.html" page with the versions of the tools found.
  static String aboutPage();
};

#endif  // QVL_WEB_STATUS_PAGE_H_
