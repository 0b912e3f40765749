// SPDX-License-Identifier: GPL-2.0-or-later
// The writers' health on the web pages: the health table of the status
// page (each writer's jobs, discs, failures and failure rate, megabytes
// and last error; then each medium maker's discs written and failed over
// all writers, with its failure rate), the row of the status page's
// writers table that tells a writer is quarantined, and the form of the
// editor's writers page that returns a quarantined writer.
//
// The texts come from the drives and tools (descriptions, makers, error
// and sense texts): all are escaped for HTML, "@" included, so that no
// later step of the page processing takes them for its own. Rows use
// "<i18n>" elements that the page processing translates afterwards.
//
// Threads: any web thread; the records are copied under their lock
// (WriterHealth::records()).
#ifndef QVL_WEB_HEALTH_TABLES_H_
#define QVL_WEB_HEALTH_TABLES_H_

#include <string>

#include "writers/writer_health.h"

// The failure rate of written and failed discs: percent with one
// decimal ("33.3 %"), "-" when there were none.
std::string failureRate(long long written, long long failed);

// The body rows of the health table for "<!-- health -->": one per
// writer of the records, then one per maker (summed over the writers, in
// the order of their names). One row that says so when there are none.
std::string healthRows(const std::vector<WriterHealth::Record>& records);

// The row that follows writer number's row in the writers table when it
// is quarantined ("" else), columns wide.
std::string quarantineRow(const WriterHealth::Record& record, int number, int columns);

// The quarantined writers and one form to return each, for
// "<!-- quarantine -->" of the editor's writers page; "" when none is.
std::string quarantineForms(const std::vector<WriterHealth::Record>& records);

// The field of the editor's form that returns a writer: its value is the
// writer's device address.
constexpr char kReturnWriterField[] = "returnWriter";

#endif  // QVL_WEB_HEALTH_TABLES_H_
