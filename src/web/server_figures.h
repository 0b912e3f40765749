// Two answers for monitoring, outside the document directory: "/metrics"
// gives the daemon's figures in the Prometheus text format, "/health"
// whether the configuration is usable. Pure text producers over the
// process-wide state (connections, job history, writers, spool store,
// problem record); any web thread.
#ifndef QVL_WEB_SERVER_FIGURES_H_
#define QVL_WEB_SERVER_FIGURES_H_

#include <string>

// The Prometheus text exposition (format 0.0.4) of: command connections
// open and made since the start, jobs of the history by result, bytes
// written by the good jobs (counted in whole megabytes), writers in use,
// the spool store's use and limit, and the configuration's error level.
std::string metricsText();

// Whether the configuration is usable (error level below 100); *text is
// "ok" then, else the first error and, on a second line after "What to
// do: ", its advice as plain text (when the record holds advice, not a
// help page).
bool healthText(std::string* text);

#endif  // QVL_WEB_SERVER_FIGURES_H_
