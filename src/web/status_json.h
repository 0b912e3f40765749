// SPDX-License-Identifier: GPL-2.0-or-later
// The answer of "GET /status.json": the writers and their queues as JSON
// for the browser client and scripts, read-only and from the same figures
// the status page shows. Per writer its number, description, media, state
// word, percentage (states blanking to reading), the seconds left of a
// reservation, the jobs waiting in its queue (not counting the job that
// holds the writer), and the reserving user only
// when the status page names users (showUsers). Every text is escaped for
// JSON, with "<", ">" and "&" as \u escapes and bytes that are not UTF-8
// as U+FFFD, so the answer is safe wherever it is embedded.
//
// Threads: any web thread, while jobs run; the writer states are read as
// the status page reads them (without a lock). Throws the configuration
// accessors' Exception* for a missing or mistyped item.
#ifndef QVL_WEB_STATUS_JSON_H_
#define QVL_WEB_STATUS_JSON_H_

#include <string>

// The JSON text (one object, ended by a newline).
std::string statusJson();

// text as a JSON string with its quotes.
std::string jsonString(const std::string& text);

#endif  // QVL_WEB_STATUS_JSON_H_
