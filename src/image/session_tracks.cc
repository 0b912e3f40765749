// SPDX-License-Identifier: GPL-2.0-or-later
#include "image/session_tracks.h"

#include <sys/stat.h>

// Judges the first track alone and tests for a directory before the name, so a directory whose
// path contains ".wav" is still data; no tracks count as image.
SessionTracks::Kind SessionTracks::kind() const {
  if (items.empty()) return Kind::kImage;
  struct stat st;
  if (stat(items[0].c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Kind::kData;
  if (items[0].find(".wav") != std::string::npos) return Kind::kAudio;
  return Kind::kImage;
}

const char* SessionTracks::typeLetter() const {
  switch (kind()) {
    case Kind::kData:
      return "S";
    case Kind::kAudio:
      return "A";
    case Kind::kImage:
      break;
  }
  return "I";
}
