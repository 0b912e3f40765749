// SPDX-License-Identifier: GPL-2.0-or-later
// UploadPlan is what a burn or image run sends, worked out from the local
// paths before the daemon is asked for anything: the directories and files
// of the data track with their places on the disc, or the audio tracks in
// order. A directory given puts its contents at the root of the disc (as
// the image tool does), a file goes to the root under its name; the tree is
// walked with symbolic links followed, in name order; a directory that is
// not empty comes a second time after its contents, so that its time is
// set last. Audio files given by name (.wav, .mp3, .ogg, any letter case)
// become tracks unless asData.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

namespace qvl::client {

struct UploadItem {
  enum class Kind { kDirectory, kFile, kTrack };
  Kind kind = Kind::kFile;
  std::string local;      // the local path
  std::string disc;       // place on the disc: components joined by '/'
  std::string trackType;  // kTrack: "wav", "mp3" or "ogg"
  long long size = 0;     // bytes
  mode_t mode = 0;        // permission bits
  time_t mtime = 0;
  // kFile only: the bytes sent are length bytes of the local file from
  // offset (length -1: up to its end), or content when generated.
  long long offset = 0;
  long long length = -1;
  bool generated = false;
  std::string content;
};

struct UploadPlan {
  std::vector<UploadItem> items;
  long long bytes = 0;
  long long files = 0;               // files and tracks
  bool audio = false;                // the items are audio tracks
  std::vector<std::string> skipped;  // special files left out, with the reason
};

// Throws UsageError when a path does not exist or cannot be read, when a
// name cannot be sent, when two paths land on the same place, when audio
// tracks and data are mixed, or when nothing is left to send.
UploadPlan planUpload(const std::vector<std::string>& paths, bool asData);

// "wav", "mp3", "ogg" for an audio file name, "" otherwise.
std::string audioType(const std::string& name);

}  // namespace qvl::client
