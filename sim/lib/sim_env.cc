// SPDX-License-Identifier: GPL-2.0-or-later
#include "lib/sim_env.h"

#include <cstdlib>
#include <cstring>

namespace qvl::sim {

std::string vdrivesRoot() {
  const char* root = std::getenv("QVL_VDRIVES");
  std::string path = (root != nullptr && *root != '\0') ? root : "/var/QVLserver/vdrives";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

double paceFactor() {
  const char* pace = std::getenv("QVL_VDRIVE_PACE");
  if (pace == nullptr || *pace == '\0') return 1.0;
  char* end = nullptr;
  double factor = std::strtod(pace, &end);
  if (end == pace || factor < 0) return 1.0;
  return factor;
}

std::string errnoText(int err) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be the buffer.
  return strerror_r(err, buffer, sizeof buffer);
}

}  // namespace qvl::sim
