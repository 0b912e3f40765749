// SPDX-License-Identifier: GPL-2.0-or-later
// Audio tracks of a session through the real decoders.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>

#include "store/audio_test_support.h"
#include "store/store_test_support.h"

namespace fs = std::filesystem;

namespace {

uint32_t littleEndian32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; i--)
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

// Tracks play this long: the shortest track a session takes is 4 seconds.
constexpr double kSeconds = 4.5;
constexpr double kTrackBytes = kSeconds * 176400;

}  // namespace

class SessionAudioTest : public SpoolTest {
 protected:
  void SetUp() override {
    SpoolTest::SetUp();
    tracks = scratch.path("tracks");
    fs::create_directory(tracks);
    ASSERT_TRUE(makeTracks(tracks, kSeconds));
    ASSERT_TRUE(makeTrack(tracks, "m22", 22050, 1, 16, kSeconds));
  }
  std::string path(const std::string& name) { return spool + "/u-s/" + name; }
  std::string tracks;
};

TEST_F(SessionAudioTest, AnUploadedMp3BecomesACanonicalWavWithItsInfoFile) {
  auto session = open("u", "s");
  MemorySource file("f");
  session->putFile("f", 1, 0644, 0, file);
  std::string mp3 = slurpFile(tracks + "/track.mp3");
  size_t half = mp3.size() / 2;
  session->startTrack("mp3");
  // The track comes in two pieces, as putTrack and putTrack continue send it.
  MemorySource first(mp3.substr(0, half), 1000);
  session->continueTrack(first, static_cast<int64_t>(half));
  MemorySource second(mp3.substr(half), 1000);
  session->continueTrack(second, static_cast<int64_t>(mp3.size() - half));
  session->startTrack("inf");
  MemorySource inf("Title=x\n");
  session->continueTrack(inf, 8);
  session->close();
  std::string wav = slurpFile(path("track002.wav"));
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(littleEndian32(wav, 40), wav.size() - 44);
  EXPECT_EQ(littleEndian32(wav, 4), wav.size() - 8);
  EXPECT_EQ(slurpFile(path("track002.inf")), "Title=x\n");
  EXPECT_EQ(session->getTracks(), 2);
  EXPECT_NE(slurpFile(path("QVLserver.info")).find("tracks=2\n"), std::string::npos);
}

TEST_F(SessionAudioTest, LinkedTracksAreDecodedFromTheServersFile) {
  auto session = open("u", "s");
  for (const char* type : {"wav", "ogg"}) {
    session->linkTrack((tracks + "/track." + type).c_str(), type);
  }
  // An Ogg file of another rate and channel count is converted.
  session->linkTrack((tracks + "/m22.ogg").c_str(), "ogg");
  session->closeAudioTrack();
  // 16-bit stereo at 44100 Hz, give or take a decoder frame.
  for (const char* name : {"track001.wav", "track002.wav", "track003.wav"}) {
    std::string wav = slurpFile(path(name));
    EXPECT_EQ(wav.substr(0, 4), "RIFF") << name;
    EXPECT_NEAR(static_cast<double>(wav.size() - 44), kTrackBytes, 176400.0 * 0.1) << name;
  }
  std::string missing = tracks + "/none.mp3";
  EXPECT_EQ(exceptionMessage([&] { session->linkTrack(missing.c_str(), "mp3"); }),
            "Cannot open track " + missing + " on the server");
}

TEST_F(SessionAudioTest, AFailingDecoderFailsTheTrackAndTheStreamStaysInStep) {
  configure("mpg123Path=/bin/false\n");
  auto session = open("u", "s");
  // More than a pipe holds: the decoder's end is seen while it is fed.
  std::string mp3;
  while (mp3.size() < 256 * 1024) mp3 += slurpFile(tracks + "/track.mp3");
  session->startTrack("mp3");
  MemorySource data(mp3 + "next");
  EXPECT_EQ(
      exceptionMessage([&] { session->continueTrack(data, static_cast<int64_t>(mp3.size())); }),
      "cannot store track");
  EXPECT_EQ(data.consumed(), mp3.size());
  MemorySource more("abc");
  EXPECT_EQ(exceptionMessage([&] { session->continueTrack(more, 3); }), "cannot store track");
  EXPECT_EQ(more.consumed(), 3u);
  // No partial track is left for a writer.
  EXPECT_FALSE(fs::exists(path("track001.wav")));
  EXPECT_TRUE(session->items().empty());
  EXPECT_EQ(session->getTracks(), 0);
}

// A track under 4 seconds is refused when it ends, and what it stored is
// counted no more, in the session and in the store.
TEST_F(SessionAudioTest, AShortTrackIsRefusedAndCountsNothing) {
  ASSERT_TRUE(makeTrack(tracks, "short", 44100, 2, 16, 1.0));
  auto session = open("u", "s");
  std::string wav = slurpFile(tracks + "/short.wav");
  session->startTrack("wav");
  MemorySource data(wav);
  session->continueTrack(data, static_cast<int64_t>(wav.size()));
  EXPECT_EQ(exceptionMessage([&] { session->closeAudioTrack(); }),
            "audio track 1 not stored: shorter than 4 seconds");
  EXPECT_FALSE(fs::exists(path("track001.wav")));
  EXPECT_EQ(session->getTracks(), 0);
  EXPECT_EQ(session->getSizeInKBytes(), 0);
  EXPECT_EQ(store().getSizeInKBytes(), 0);
}

TEST_F(SessionAudioTest, TheRunningTrackIsFinishedBeforeItIsListed) {
  auto session = open("u", "s");
  std::string wav = slurpFile(tracks + "/track.wav");
  session->startTrack("wav");
  MemorySource data(wav);
  session->continueTrack(data, static_cast<int64_t>(wav.size()));
  EXPECT_EQ(exceptionMessage([&] { session->items(); }),
            "internal error: audio track not finished");
  session->finishTracks();
  EXPECT_EQ(session->items(), std::vector<std::string>{path("track001.wav")});
  EXPECT_EQ(slurpFile(path("track001.wav")), wav);
}

// A track that an earlier run was storing when it stopped has no header
// yet: a reopened session removes it and no longer counts it; finished
// tracks and other files stay.
TEST_F(SessionAudioTest, AReopenedSessionDropsATrackCutShortByAStop) {
  {
    auto session = open("u", "s");
    std::string wav = slurpFile(tracks + "/track.wav");
    session->startTrack("wav");
    MemorySource data(wav);
    session->continueTrack(data, static_cast<int64_t>(wav.size()));
    session->finishTracks();
  }
  writeBytes(path("track002.wav"), std::string(44, '\0') + std::string(4096, 'a'));
  writeBytes(path("track002.inf"), "kept\n");
  writeBytes(path("QVLserver.info"), "sizeInKBytes=200\nfiles=0\ntracks=2\n");
  Session again(nullptr, "u-s", path("").c_str());
  EXPECT_EQ(again.items(), std::vector<std::string>{path("track001.wav")});
  EXPECT_EQ(again.getTracks(), 1);
  EXPECT_FALSE(fs::exists(path("track002.wav")));
  EXPECT_TRUE(fs::exists(path("track001.wav")));
}
