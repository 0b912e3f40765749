// SPDX-License-Identifier: GPL-2.0-or-later
// Audio tracks for the tests that burn them through the real daemon: a
// WAV, an MP3 and an Ogg Vorbis file made with the real encoders, what
// the daemon's decoders make of each (run here on the file itself), and
// the audio tracks a virtual writer put on a disc, read from the disc's
// table of contents and its 2352-byte frames. Header only.
#ifndef QVL_TESTS_AUDIO_DISC_H_
#define QVL_TESTS_AUDIO_DISC_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "store/audio_test_support.h"
#include "testing/run_program.h"

namespace daemon_test {

constexpr size_t kCdFrameBytes = 2352;
// Long enough for an audio track (the writer wants at least four seconds).
constexpr double kTrackSeconds = 5.0;

struct AudioFile {
  const char* type;  // the putTrack type
  std::string path;  // the encoded file
};

// dir/track.wav, dir/track.mp3 and dir/track.ogg, in this order.
inline std::vector<AudioFile> makeAudioFiles(const std::string& dir) {
  EXPECT_TRUE(makeTracks(dir, kTrackSeconds));
  return {{"wav", dir + "/track.wav"}, {"mp3", dir + "/track.mp3"}, {"ogg", dir + "/track.ogg"}};
}

// The samples the daemon's decoder for the file's type makes of it (with
// the daemon's arguments, the file in the place of standard input).
inline std::string decodedSamples(const AudioFile& file) {
  std::vector<std::string> argv;
  if (std::string(file.type) == "wav") {
    argv = {"sox",   "-t", ".wav", file.path, "-t", ".raw", "-r",
            "44100", "-b", "16",   "-c",      "2",  "-"};
  } else if (std::string(file.type) == "mp3") {
    argv = {"mpg123", "-q", "-r", "44100", "-s", "--stereo", file.path};
  } else {
    argv = {"ogg123", "-d", "raw", "-f", "-", "-q", file.path};
  }
  argv[0] = "/usr/bin/" + argv[0];
  qvl::tools::testing::RunResult r = qvl::tools::testing::runProgram(argv);
  EXPECT_EQ(r.exit_code, 0) << file.path << ": " << r.err;
  return r.out;
}

// The first disc written in drive 1 of the virtual drives below vdrives:
// its files without their suffix.
inline std::string firstDisc(const std::string& vdrives) { return vdrives + "/1/discs/0001"; }

// The audio tracks of the disc (its files without suffix), each as the
// frames its table-of-contents entry covers.
inline std::vector<std::string> discAudioTracks(const std::string& disc) {
  std::string frames = slurpFile(disc + ".cdda");
  std::istringstream toc(slurpFile(disc + ".toc"));
  std::vector<std::string> tracks;
  for (std::string line; std::getline(toc, line);) {
    int number = 0, session = 0;
    long start = 0, blocks = 0;
    char kind[8] = "";
    if (sscanf(line.c_str(), "disc.track=%d %d %ld %ld %7s", &number, &session, &start, &blocks,
               kind) != 5 ||
        std::string(kind) != "audio") {
      continue;
    }
    size_t from = static_cast<size_t>(start) * kCdFrameBytes;
    tracks.push_back(from < frames.size()
                         ? frames.substr(from, static_cast<size_t>(blocks) * kCdFrameBytes)
                         : std::string());
  }
  return tracks;
}

// The disc holds one track per file, in order, each the decoder's samples
// padded with silence to whole frames (and any run-out frames after them
// silent as well).
inline void expectDiscHolds(const std::string& disc, const std::vector<AudioFile>& files) {
  std::vector<std::string> tracks = discAudioTracks(disc);
  ASSERT_EQ(tracks.size(), files.size());
  for (size_t i = 0; i < files.size(); i++) {
    std::string samples = decodedSamples(files[i]);
    ASSERT_GT(samples.size(), static_cast<size_t>(4 * 176400)) << files[i].path;
    const std::string& track = tracks[i];
    ASSERT_GE(track.size(), samples.size()) << files[i].type;
    EXPECT_TRUE(track.compare(0, samples.size(), samples) == 0) << files[i].type;
    EXPECT_EQ(track.find_first_not_of('\0', samples.size()), std::string::npos) << files[i].type;
    EXPECT_LT(track.size() - samples.size(), 3 * kCdFrameBytes) << files[i].type;
  }
}

}  // namespace daemon_test

#endif  // QVL_TESTS_AUDIO_DISC_H_
