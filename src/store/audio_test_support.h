// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers of the audio converter's tests and benchmark: tracks made with
// the real encoders (sox, lame, oggenc), a ByteSource over bytes in memory,
// and a run of a converter over a whole input. Header only, for test and
// benchmark programs.
#ifndef QVL_STORE_AUDIO_TEST_SUPPORT_H_
#define QVL_STORE_AUDIO_TEST_SUPPORT_H_

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "config/config.h"
#include "core/byte_source.h"
#include "store/audio_to_wav.h"

inline std::string slurpFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Makes dir/name.wav (a sine of seconds: 440 Hz, and 660 Hz in a second
// channel, of rate Hz and bits per sample) and, with encode, from it
// dir/name.mp3 and dir/name.ogg. False when a tool failed.
inline bool makeTrack(const std::string& dir, const std::string& name, int rate, int channels,
                      int bits, double seconds, bool encode = true) {
  std::string base = dir + "/" + name;
  char length[32];
  snprintf(length, sizeof length, "%.3f", seconds);
  std::string commands[] = {
      "sox -q -n -r " + std::to_string(rate) + " -b " + std::to_string(bits) + " -c " +
          std::to_string(channels) + " '" + base + ".wav' synth " + length + " sine 440" +
          (channels > 1 ? " sine 660" : ""),
      "lame --quiet '" + base + ".wav' '" + base + ".mp3'",
      "oggenc -Q -o '" + base + ".ogg' '" + base + ".wav'",
  };
  for (const std::string& command : commands) {
    if (system(command.c_str()) != 0) return false;
    if (!encode) break;
  }
  return true;
}

// Makes dir/track.wav (16-bit stereo 44100 Hz, a sine of seconds), and
// from it dir/track.mp3 and dir/track.ogg. False when a tool failed.
inline bool makeTracks(const std::string& dir, double seconds) {
  return makeTrack(dir, "track", 44100, 2, 16, seconds);
}

// Hands out bytes in reads of at most chunk bytes; after limit bytes it
// reports the end (0), or an error (-1) when failAtLimit.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string data, size_t chunk = 1 << 20)
      : data_(std::move(data)), chunk_(chunk), limit_(data_.size()) {}
  void cutAt(size_t limit, bool failAtLimit) {
    limit_ = limit;
    fail_ = failAtLimit;
  }
  int read(char* data, int n) override {
    if (pos_ >= limit_) return fail_ ? -1 : 0;
    size_t take = std::min({static_cast<size_t>(n), chunk_, limit_ - pos_});
    data_.copy(data, take, pos_);
    pos_ += take;
    return static_cast<int>(take);
  }
  size_t consumed() const { return pos_; }

 private:
  std::string data_;
  size_t chunk_;
  size_t limit_;
  size_t pos_ = 0;
  bool fail_ = false;
};

// Stores the pieces of one pump loop as the upload session does: until
// the converter asks for input (or has ended). Returns the largest piece.
inline int pumpInto(AudioToWAV& converter, std::string* out) {
  int largest = 0;
  while (!converter.ended()) {
    const char* piece;
    int n = converter.pump(&piece);
    out->append(piece, static_cast<size_t>(n));
    if (n > largest) largest = n;
    if (converter.needsInput()) break;
  }
  return largest;
}

// Converts the whole of in (length bytes, in one announced chunk) with a
// decoder of type; the pieces as stored, header room included.
inline std::string convertAll(const char* type, ByteSource* in, int64_t length) {
  std::string out;
  std::unique_ptr<AudioToWAV> converter(startAudioToWAV(type));
  converter->feed(in, length);
  converter->finishInput();
  pumpInto(*converter, &out);
  return out;
}

// Points the decoder item of the process-wide configuration at path.
inline void setDecoderPath(const char* item, const char* path) {
  Config* config = Config::get();
  config->setFileValue(item, path);
  config->activateFileValues();
}

#endif  // QVL_STORE_AUDIO_TEST_SUPPORT_H_
