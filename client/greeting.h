// SPDX-License-Identifier: GPL-2.0-or-later
// What the daemon says when a command connection begins: its name and
// version (the first INFO line), its feature HINT lines and the welcome
// text (the other INFO lines). Built line by line by the session.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace qvl::client {

struct Greeting {
  std::string server;                 // "QVLserver Pro 2.6.8"
  std::string version;                // "2.6.8"
  std::vector<std::string> welcome;   // the welcome file's lines
  std::set<std::string> features;     // one-word HINT lines: "anonymousUse", "verify", ...
  std::vector<std::string> dvdMedia;  // DVD and BD media the writers write ("DVD+RW", "BD-R", ...)
  int maxSpeed = 0;
  int maxCopies = 1;
  int maxMBPerProject = 0;
  int defaultSpeed[3] = {0, 0, 0};  // data, audio, CD-RW

  bool has(const char* feature) const { return features.count(feature) != 0; }

  // Takes one INFO (info true) or HINT line of the greeting; the texts are
  // kept printable.
  void take(bool info, const std::string& line);
  // The newest protocol version both ends speak: 5 from daemon version
  // 2.6.8 on, 4 for older or unknown versions.
  int protocol() const;
};

// Compares dotted version texts numerically: <0, 0, >0.
int compareVersions(const std::string& a, const std::string& b);

}  // namespace qvl::client
