// SPDX-License-Identifier: GPL-2.0-or-later
// What the daemon's status page shows of its writers and clients: qvl
// status fetches "/status.html" over HTTP from the same port (the command
// protocol tells the writers' states only to jobs that wait for one) and
// reads the rows of its writers table and its connections table. A page
// without those tables gives no rows and unknown counts.
#pragma once

#include <string>
#include <vector>

#include "daemon_session.h"
#include "server_address.h"

namespace qvl::client {

struct WriterRow {
  std::string number;
  std::string description;
  std::string media;
  std::string state;
  std::string progress;  // a percentage, the time left of a reservation, or empty
};

struct StatusPage {
  std::vector<WriterRow> writers;
  // Open command connections and open projects (upload sessions), now
  // and at most; -1 where the page does not tell.
  int connections = -1, maxConnections = -1;
  int projects = -1, maxProjects = -1;
};

// Reads an HTML status page: the rows of the table after the heading with
// id "writers" (texts unescaped and stripped of tags), and the two rows of
// the table after the heading with id "connections".
StatusPage parseStatusPage(const std::string& html);

// Fetches the status page in English and reads it. Throws ConnectionError
// when the page cannot be had.
StatusPage fetchStatusPage(const ServerAddress& address, const Timeouts& timeouts);

}  // namespace qvl::client
