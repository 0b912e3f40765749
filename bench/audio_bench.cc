// SPDX-License-Identifier: GPL-2.0-or-later
// Converting a 60-second track through the audio converter (the pieces
// stored in a file, as an upload does) against the same decoders run from
// a shell with their input and output redirected to files, for each of
// the three decoders, and for Ogg tracks that are not 44100 Hz stereo
// (ogg123 piped into sox) as well. Prints the best time of each and the ratio of the
// decoder's own time to the converter's (1.0: no cost; the target is at
// least 0.9). Arguments are ignored (scripts/bench passes benchmark flags).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "config/config.h"
#include "core/exception.h"
#include "core/test_support.h"
#include "store/audio_test_support.h"
#include "store/audio_to_wav.h"
#include "store/file_byte_source.h"

namespace {

constexpr int kRounds = 15;
constexpr double kTrackSeconds = 60;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The converter, storing every piece in out.
double convert(const char* type, const std::string& in, const std::string& out) {
  auto start = std::chrono::steady_clock::now();
  FileByteSource source(in.c_str());
  FILE* file = fopen(out.c_str(), "we");
  if (!source.isOpen() || file == nullptr) {
    if (file != nullptr) fclose(file);
    return -1;
  }
  std::unique_ptr<AudioToWAV> converter(startAudioToWAV(type));
  converter->feed(&source, source.size());
  converter->finishInput();
  while (!converter->ended()) {
    const char* piece;
    int n = converter->pump(&piece);
    fwrite(piece, 1, static_cast<size_t>(n), file);
  }
  fclose(file);
  return seconds(start);
}

double shell(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  if (system(command.c_str()) != 0) return -1;
  return seconds(start);
}

}  // namespace

int main() {
  TempDir dir;
  if (!makeTracks(dir.path(), kTrackSeconds) ||
      !makeTrack(dir.path(), "s48", 48000, 2, 16, kTrackSeconds) ||
      !makeTrack(dir.path(), "m22", 22050, 1, 16, kTrackSeconds)) {
    fprintf(stderr, "cannot make the tracks (sox, lame, oggenc)\n");
    return 1;
  }
  Config::get()->createItems();
  const char* const kOggThroughSox =
      "/usr/bin/ogg123 -d wav -f - -q - | /usr/bin/sox -R --ignore-length -t .wav - -t .raw "
      "-r 44100 -b 16 -e signed-integer -c 2 -";
  struct {
    const char* type;
    const char* name;
    const char* command;
  } decoders[] = {
      {"wav", "track", "/usr/bin/sox -t .wav - -t .raw -r 44100 -b 16 -e signed-integer -c 2 -"},
      {"mp3", "track", "/usr/bin/mpg123 -q -r 44100 -s --stereo -"},
      {"ogg", "track", "/usr/bin/ogg123 -d raw -f - -q -"},
      {"ogg", "s48", kOggThroughSox},
      {"ogg", "m22", kOggThroughSox},
  };
  std::string out = dir.file("out");
  for (const auto& d : decoders) {
    std::string in = dir.file(std::string(d.name) + "." + d.type);
    std::string command = "<'" + in + "' " + d.command + " >'" + out + "'";
    double best = 1e9, bestShell = 1e9;
    try {
      for (int round = 0; round < kRounds; round++) {
        double s = shell(command);
        double c = convert(d.type, in, out);
        if (s < 0 || c < 0) {
          fprintf(stderr, "%s: a run failed\n", d.type);
          return 1;
        }
        bestShell = std::min(bestShell, s);
        best = std::min(best, c);
      }
    } catch (Exception* e) {
      fprintf(stderr, "%s: %s\n", d.type, e->getMessage());
      delete e;
      return 1;
    }
    printf("%s.%s %.0f s track: decoder from a shell %.3f s, converter %.3f s, ratio %.2f\n",
           d.name, d.type, kTrackSeconds, bestShell, best, bestShell / best);
  }
  return 0;
}
