// Tracks of a session: their names, the track files and the conversion of
// audio tracks into canonical WAV files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_source.h"
#include "core/exception.h"
#include "log/log.h"
#include "store/audio_to_wav.h"
#include "store/counting_source.h"
#include "store/file_byte_source.h"
#include "store/session.h"
#include "store/session_recovery.h"
#include "store/spool_tree.h"

namespace {

const char* suffixOf(const char* type) {
  if (strcmp(type, "image") == 0 || strcmp(type, "iso") == 0) return ".iso";
  if (strcmp(type, "wav") == 0 || strcmp(type, "mp3") == 0 || strcmp(type, "ogg") == 0) {
    return ".wav";
  }
  return "";
}

bool isAudioType(const char* type) { return strcmp(suffixOf(type), ".wav") == 0; }

}  // namespace

void Session::setTrack(const char* name) {
  trackName_ = name;
  trackPath_.assign(path_);
  trackPath_.append("/")->append(name);
}

void Session::startTrack(const char* type) {
  closeAudioTrack();
  trackFailed_ = false;
  if (strcmp(type, "inf") == 0) {
    // The information file of the current track: no new number. It takes
    // the place of the track's suffix; a track without one keeps its
    // whole name, so that the file still names its track.
    if (trackName_.empty()) throw new Exception("cannot store track");
    size_t dot = trackName_.find('.');
    setTrack((trackName_.substr(0, dot) + ".inf").c_str());
    return;
  }
  info_.tracks++;
  trackNo_ = info_.tracks;
  char name[32];
  snprintf(name, sizeof name, "track%03d%s", trackNo_, suffixOf(type));
  setTrack(name);
  if (strcmp(type, "dir") == 0) {
    if (mkdirat(dirFd_.get(), name, 0700) != 0 && errno != EEXIST) {
      throw new Exception("cannot store track");
    }
    return;
  }
  converter_.reset(startAudioToWAV(type));
}

OwnedFd Session::openTrackFile(bool append) {
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0);
  return OwnedFd(trackName_.empty() ? -1 : openat(dirFd_.get(), trackName_.c_str(), flags, 0644));
}

void Session::pumpConverter(int fd) {
  for (;;) {
    const char* piece = nullptr;
    int n = converter_->pump(&piece);
    if (n > 0) copy(fd, piece, n);
    if (converter_->ended() || converter_->needsInput()) return;
  }
}

void Session::continueTrack(ByteSource& in, int64_t length) {
  CountingSource counted(in);
  try {
    if (trackFailed_) throw new Exception("the track failed before");
    OwnedFd file = openTrackFile(true);
    if (!file.valid()) throw new Exception("cannot open the track file");
    if (converter_ != nullptr) {
      converter_->feed(&counted, length);
      pumpConverter(file.get());
    } else {
      copy2(file.get(), counted, length);
    }
  } catch (Exception* e) {
    Log::get().write(3, EMPTY.append("Session::continueTrack: ")->append(e->getMessage()));
    delete e;
    // The decoder may still hold announced bytes of this stream: it is
    // ended, the track is dropped and the rest of it refused.
    if (converter_ != nullptr) dropAudioTrack();
    discard(in, length - counted.count());
    throw new Exception("cannot store track");
  }
}

void Session::linkTrack(const char* source, const char* type) {
  if (!isAudioType(type)) throw new Exception("cannot store track");
  FileByteSource file(source);
  if (!file.isOpen()) {
    throw new Exception(
        EMPTY.append("Cannot open track ")->append(source)->append(" on the server"));
  }
  startTrack(type);
  continueTrack(file, file.size());
}

void Session::dropUnfinishedTracks() {
  for (int number : removeHeaderlessAudioTracks(dirFd_.get(), path_.cstr())) {
    if (number == info_.tracks && info_.tracks > 0) info_.tracks--;
  }
}

void Session::finishTracks() {
  if (converter_ != nullptr) closeAudioTrack();
}

void Session::dropAudioTrack() {
  converter_.reset();
  trackFailed_ = true;
  if (trackName_.empty()) return;
  // A partial track without its header must never reach a writer: the file
  // goes, and the session counts the tracks it holds.
  if (unlinkat(dirFd_.get(), trackName_.c_str(), 0) != 0 && errno != ENOENT) {
    Log::get().write(
        1, EMPTY.append("Session::dropAudioTrack: cannot remove ")->append(trackPath_.cstr()));
  }
  Log::get().write(3, EMPTY.append("audio track dropped: ")->append(trackPath_.cstr()));
  if (info_.tracks == trackNo_ && info_.tracks > 0) info_.tracks--;
  trackName_.clear();
  trackNo_ = info_.tracks;
}

void Session::closeAudioTrack() {
  if (converter_ == nullptr) {
    Log::get().print(1, "Session::closeAudioTrack(): audioToWAV == NULL");
    return;
  }
  Log::get().trace("audioToWAV", "Session::closeAudioTrack()");
  try {
    finishConversion();
  } catch (...) {
    dropAudioTrack();
    throw;
  }
  converter_.reset();
  Log::get().trace("audioToWAV", "Session::closeAudioTrack() end");
}

void Session::finishConversion() {
  OwnedFd file = openTrackFile(true);
  if (!file.valid()) throw new Exception("cannot store track");
  converter_->finishInput();
  while (!converter_->ended()) {
    const char* piece = nullptr;
    int n = converter_->pump(&piece);
    if (n > 0) copy(file.get(), piece, n);
  }
  // A decoder that made nothing of its input (mpg123 ends successfully on
  // bytes that are no MP3) leaves no track to write.
  if (converter_->total() == 0) throw new Exception("unexpected end of converter");
  unsigned char header[AudioToWAV::kHeaderSize];
  canonicalWavHeader(converter_->total(), header);
  OwnedFd update = openTrackFile(false);
  if (!update.valid() || pwrite(update.get(), header, sizeof header, 0) != sizeof header) {
    throw new Exception("cannot store track");
  }
}
