// SPDX-License-Identifier: GPL-2.0-or-later
// Tracks of a session: their names, the track files and the conversion of
// audio tracks into canonical WAV files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "store/store.h"

namespace {

const char* suffixOf(const char* type) {
  if (strcmp(type, "image") == 0 || strcmp(type, "iso") == 0) return ".iso";
  if (strcmp(type, "wav") == 0 || strcmp(type, "mp3") == 0 || strcmp(type, "ogg") == 0) {
    return ".wav";
  }
  return "";
}

bool isAudioType(const char* type) { return strcmp(suffixOf(type), ".wav") == 0; }

// Whether the first n bytes of a track (n at most kWavHeadBytes) may begin
// a WAV file: a RIFF (or RIFX, RF64) file of the form WAVE.
bool mayBeginWav(const char* head, int n) {
  bool magic = false;
  for (const char* m : {"RIFF", "RIFX", "RF64"}) {
    if (memcmp(head, m, static_cast<size_t>(std::min(n, 4))) == 0) magic = true;
  }
  return magic && (n <= 8 || memcmp(head + 8, "WAVE", static_cast<size_t>(n - 8)) == 0);
}

// The bytes of a track already read, then the rest from in.
class HeadFirstSource : public ByteSource {
 public:
  HeadFirstSource(const char* head, int length, ByteSource& in)
      : head_(head), length_(length), in_(in) {}
  int read(char* data, int n) override {
    if (at_ < length_) {
      int k = std::min(n, length_ - at_);
      memcpy(data, head_ + at_, static_cast<size_t>(k));
      at_ += k;
      return k;
    }
    return in_.read(data, n);
  }

 private:
  const char* head_;
  int length_;
  int at_ = 0;
  ByteSource& in_;
};

}  // namespace

void Session::setTrack(const char* name) {
  trackName_ = name;
  trackPath_.assign(path_);
  trackPath_.append("/")->append(name);
}

void Session::startTrack(const char* type) {
  // A failure of the track before is no failure of this one: that track
  // is dropped, this one is started all the same, and the failure waits
  // for the next track command (or the job) to report it.
  try {
    closeAudioTrack();
  } catch (Exception* e) {
    if (!earlierFailure_.empty()) earlierFailure_ += "; ";
    earlierFailure_ += e->getMessage();
    delete e;
  }
  trackFailed_ = false;
  audioKB_ = 0;
  headSeen_ = strcmp(type, "wav") == 0 ? 0 : kWavHeadBytes;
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
    if (n > 0) copyAudio(fd, piece, n);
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
      // The first bytes of a WAV track are looked at before the decoder
      // gets them: bytes that are no WAV file are refused here, not when
      // the track ends.
      char head[kWavHeadBytes];
      int want = static_cast<int>(std::min<int64_t>(kWavHeadBytes - headSeen_, length));
      int got = 0;
      while (got < want) {
        int n = counted.read(head + got, want - got);
        if (n <= 0) break;
        got += n;
      }
      if (got > 0) {
        memcpy(wavHead_ + headSeen_, head, static_cast<size_t>(got));
        headSeen_ += got;
        if (!mayBeginWav(wavHead_, headSeen_)) throw new Exception("not a WAV file");
      }
      HeadFirstSource source(head, got, counted);
      converter_->feed(&source, length);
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
  try {
    startTrack(type);
    continueTrack(file, file.size());
    // The whole track is here: it is finished at once, so that its
    // failure is the failure of this command.
    closeAudioTrack();
  } catch (Exception* e) {
    throw withEarlierFailures(e);
  }
  reportEarlierFailures(true);
}

void Session::putTrack(const char* type, ByteSource& in, int64_t length) {
  bool starts = strcmp(type, "continue") != 0;
  try {
    if (starts) {
      startTrack(type);
    } else if (converter_ == nullptr && trackName_.size() > 4 &&
               trackName_.compare(trackName_.size() - 4, 4, ".wav") == 0) {
      // A finished audio track takes no more bytes.
      discard(in, length);
      throw new Exception("cannot store track");
    }
    continueTrack(in, length);
  } catch (Exception* e) {
    throw withEarlierFailures(e);
  }
  reportEarlierFailures(starts);
}

void Session::dropUnfinishedTracks() {
  for (int number : removeHeaderlessAudioTracks(dirFd_.get(), path_.cstr())) {
    if (number == info_.tracks && info_.tracks > 0) info_.tracks--;
  }
}

void Session::continueLastDataTrack() {
  if (info_.tracks <= 0) return;
  char name[32];
  snprintf(name, sizeof name, "track%03d", info_.tracks);
  struct stat st;
  if (fstatat(dirFd_.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    trackNo_ = info_.tracks;
    setTrack(name);
  }
}

void Session::finishTracks() {
  try {
    if (converter_ != nullptr) closeAudioTrack();
  } catch (Exception* e) {
    throw withEarlierFailures(e);
  }
  reportEarlierFailures(false);
}

Exception* Session::withEarlierFailures(Exception* e) {
  if (earlierFailure_.empty()) return e;
  String* text = EMPTY.append(earlierFailure_.c_str())->append("; ")->append(e->getMessage());
  earlierFailure_.clear();
  delete e;
  return new Exception(text);
}

void Session::reportEarlierFailures(bool stored) {
  if (earlierFailure_.empty()) return;
  String* text = EMPTY.append(earlierFailure_.c_str());
  earlierFailure_.clear();
  if (stored) text->append("; this track is stored as track ")->append(trackNo_);
  throw new Exception(text);
}

void Session::copyAudio(int fd, const char* data, int length) {
  int before = info_.sizeKB;
  copy(fd, data, length);
  audioKB_ += info_.sizeKB - before;
}

void Session::dropAudioTrack() {
  converter_.reset();
  trackFailed_ = true;
  // What the track had stored is counted no more.
  info_.sizeKB = std::max(0, info_.sizeKB - audioKB_);
  Store* store = store_ != nullptr ? store_ : Store::get();
  if (store != nullptr) store->release(audioKB_);
  audioKB_ = 0;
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
    // Every data session closes its (absent) audio track at the end.
    Log::get().print(5, "Session::closeAudioTrack(): audioToWAV == NULL");
    return;
  }
  Log::get().trace("audioToWAV", "Session::closeAudioTrack()");
  int number = trackNo_;
  try {
    finishConversion();
  } catch (Exception* e) {
    dropAudioTrack();
    // The failure may reach the client with a later command: it names the
    // track.
    String* text = EMPTY.append("audio track ")
                       ->append(number)
                       ->append(" not stored: ")
                       ->append(e->getMessage());
    delete e;
    throw new Exception(text);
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
    if (n > 0) copyAudio(file.get(), piece, n);
  }
  // A decoder that made nothing of its input (mpg123 ends successfully on
  // bytes that are no MP3) leaves no track to write.
  if (converter_->total() == 0) throw new Exception("unexpected end of converter");
  // The writing tools refuse a shorter audio track: it is refused here,
  // when it is stored, and not when a disc is waiting.
  if (converter_->total() < kMinAudioBytes) throw new Exception("shorter than 4 seconds");
  unsigned char header[AudioToWAV::kHeaderSize];
  canonicalWavHeader(converter_->total(), header);
  OwnedFd update = openTrackFile(false);
  if (!update.valid() || pwrite(update.get(), header, sizeof header, 0) != sizeof header) {
    throw new Exception("cannot store track");
  }
}
