// SPDX-License-Identifier: GPL-2.0-or-later
// The tracks of the session a writing job writes: the session directory
// and its track paths in order, and what kind of session they make (a data
// directory made into an ISO image, audio tracks, or image files written
// as they are). Plain data, read by every step of the writing.
#ifndef QVL_IMAGE_SESSION_TRACKS_H_
#define QVL_IMAGE_SESSION_TRACKS_H_

#include <string>
#include <vector>

struct SessionTracks {
  enum class Kind {
    kData,   // the first track is a directory: an ISO image is made of it
    kAudio,  // the first track's name contains ".wav"
    kImage,  // anything else: image files written as they are
  };

  std::string path;                // the session directory
  std::vector<std::string> items;  // the track paths in order

  Kind kind() const;
  // The job type letter of the sessions log: "S", "A" or "I".
  const char* typeLetter() const;
};

#endif  // QVL_IMAGE_SESSION_TRACKS_H_
