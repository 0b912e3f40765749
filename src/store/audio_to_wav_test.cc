// SPDX-License-Identifier: GPL-2.0-or-later
// The converter with the real decoders (sox, mpg123, ogg123) on tracks the
// real encoders make, and with small shell scripts where a decoder has to
// misbehave. The fixture checks that no decoder and no descriptor is left.
#include "store/audio_to_wav.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/config.h"
#include "core/test_support.h"
#include "process/process_test_support.h"
#include "store/audio_checks.h"
#include "store/audio_test_support.h"
#include "store/file_byte_source.h"

namespace {

// 1.5 seconds of 16-bit stereo at 44100 Hz.
constexpr int kTrackBytes = 264600;

class AudioToWAVTest : public ProcessTest {
 protected:
  static void SetUpTestSuite() {
    tracks_ = new TempDir();
    const std::string& dir = tracks_->path();
    // Beside the canonical form: what the encoders keep of other forms,
    // and two WAV forms of their own.
    tracksMade_ = makeTracks(dir, 1.5) && makeTrack(dir, "s48", 48000, 2, 16, 1.5) &&
                  makeTrack(dir, "m22", 22050, 1, 16, 1.5) &&
                  makeTrack(dir, "m48", 48000, 1, 16, 1.5, false) &&
                  makeTrack(dir, "u8", 44100, 2, 8, 1.5, false);
  }
  static void TearDownTestSuite() {
    delete tracks_;
    tracks_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(tracksMade_);
    Config::get()->createItems();
    ProcessTest::SetUp();
  }

  static std::string track(const char* type, const char* name = "track") {
    return slurpFile(tracks_->file(std::string(name) + "." + type));
  }
  // A decoder that runs script with /bin/sh, configured as item.
  std::string scriptDecoder(const std::string& script, const char* item = "soxPath") {
    std::string path = scratch_.file(item);
    writeBytes(path, "#!/bin/sh\n" + script + "\n");
    chmod(path.c_str(), 0700);
    setDecoderPath(item, path.c_str());
    return path;
  }
  // Converts bytes with the decoder of type; the message it throws, or "".
  std::string failureOf(const char* type, MemorySource* in, int64_t length) {
    return exceptionMessage([&] { convertAll(type, in, length); });
  }

  static TempDir* tracks_;
  static bool tracksMade_;
  TempDir scratch_;
};

TempDir* AudioToWAVTest::tracks_ = nullptr;
bool AudioToWAVTest::tracksMade_ = false;

TEST_F(AudioToWAVTest, EachKindBecomesCanonicalPcm) {
  struct {
    const char* type;
    int minBytes, maxBytes;  // the MP3 encoder pads a little
  } cases[] = {{"wav", kTrackBytes, kTrackBytes},
               {"mp3", kTrackBytes, kTrackBytes + 4 * 2304},
               {"ogg", kTrackBytes, kTrackBytes}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    std::string path = tracks_->file(std::string("track.") + c.type);
    FileByteSource in(path.c_str());
    ASSERT_TRUE(in.isOpen());
    std::string out;
    std::unique_ptr<AudioToWAV> converter(startAudioToWAV(c.type));
    converter->feed(&in, in.size());
    converter->finishInput();
    int largest = pumpInto(*converter, &out);
    ASSERT_TRUE(converter->ended());
    EXPECT_LE(largest, AudioToWAV::kBufferSize);
    EXPECT_EQ(out.substr(0, AudioToWAV::kHeaderSize), std::string(AudioToWAV::kHeaderSize, '\0'));
    ASSERT_EQ(converter->total(), out.size() - AudioToWAV::kHeaderSize);
    EXPECT_GE(converter->total(), static_cast<uint32_t>(c.minBytes));
    EXPECT_LE(converter->total(), static_cast<uint32_t>(c.maxBytes));
    EXPECT_EQ(converter->total() % 4, 0u);
    // Pumping after the end gives nothing more.
    const char* piece;
    EXPECT_EQ(converter->pump(&piece), 0);

    unsigned char header[AudioToWAV::kHeaderSize];
    canonicalWavHeader(converter->total(), header);
    out.replace(0, AudioToWAV::kHeaderSize, reinterpret_cast<char*>(header),
                AudioToWAV::kHeaderSize);
    std::string result = scratch_.file("result.wav");
    writeBytes(result, out);
    WavInfo info = checkWAV(result.c_str());
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.byteRate, 176400);
    EXPECT_EQ(info.blockAlign, 4);
    EXPECT_EQ(info.dataSize, converter->total());
    EXPECT_EQ(info.durationSeconds(), 1);
  }
  // A canonical WAV passes through sox unchanged.
  std::string wav = track("wav");
  MemorySource in(wav);
  EXPECT_TRUE(convertAll("wav", &in, wav.size()).substr(44) == wav.substr(44));
}

// Sample frame of decoded 16-bit stereo output (header room left out) in
// channel 0 or 1.
int16_t sampleAt(const std::string& out, size_t frame, int channel) {
  size_t at = AudioToWAV::kHeaderSize + 4 * frame + 2 * static_cast<size_t>(channel);
  return static_cast<int16_t>(static_cast<unsigned char>(out[at]) |
                              static_cast<unsigned char>(out[at + 1]) << 8);
}

// What a channel of the output plays, measured over its middle (the
// encoders' delay and padding left out): the frequency of its sine, taken
// from the upward zero crossings at 44100 frames a second, its peak, and
// the largest step between neighbouring frames.
struct Channel {
  double hz = 0;
  int peak = 0;
  int largestStep = 0;
};

Channel measure(const std::string& out, int channel) {
  size_t frames = (out.size() - AudioToWAV::kHeaderSize) / 4;
  size_t from = frames / 10, to = frames - frames / 10;
  Channel c;
  int crossings = 0;
  for (size_t f = from + 1; f < to; f++) {
    int previous = sampleAt(out, f - 1, channel), now = sampleAt(out, f, channel);
    if (previous < 0 && now >= 0) crossings++;
    c.peak = std::max(c.peak, std::abs(now));
    c.largestStep = std::max(c.largestStep, std::abs(now - previous));
  }
  c.hz = crossings * 44100.0 / static_cast<double>(to - from);
  return c;
}

TEST_F(AudioToWAVTest, EveryFormBecomesCdAudioOfTheSameLengthAndPitch) {
  constexpr int kFrames = 66150;         // 1.5 seconds at 44100 Hz
  constexpr int kMp3Padding = 3 * 1152;  // frames the MP3 encoder may add
  struct {
    const char* type;
    const char* name;
    int channels;  // of the source
  } cases[] = {
      {"wav", "track", 2}, {"wav", "s48", 2},   {"wav", "m22", 1}, {"wav", "m48", 1},
      {"wav", "u8", 2},    {"mp3", "track", 2}, {"mp3", "s48", 2}, {"mp3", "m22", 1},
      {"ogg", "track", 2}, {"ogg", "s48", 2},   {"ogg", "m22", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "." + c.type);
    std::string bytes = track(c.type, c.name);
    MemorySource in(bytes);
    std::string out = convertAll(c.type, &in, bytes.size());
    ASSERT_EQ((out.size() - AudioToWAV::kHeaderSize) % 4, 0u);
    int frames = static_cast<int>((out.size() - AudioToWAV::kHeaderSize) / 4);
    EXPECT_GE(frames, kFrames - 1);
    EXPECT_LE(frames, kFrames + 1 + (strcmp(c.type, "mp3") == 0 ? kMp3Padding : 0));
    // At the wrong speed the pitch moves; channels taken for one another
    // or bytes of another sample encoding make it jump.
    for (int channel : {0, 1}) {
      SCOPED_TRACE(channel);
      Channel played = measure(out, channel);
      double hz = channel == 1 && c.channels == 2 ? 660 : 440;
      EXPECT_NEAR(played.hz, hz, hz * 0.01);
      EXPECT_GT(played.peak, 8000);
      EXPECT_LT(played.largestStep, 8000);
    }
  }
}

TEST_F(AudioToWAVTest, ARateConvertedOggHasTheSamplesOfTheToolChain) {
  // sox decodes the Ogg file itself and converts it, its dither seeded as
  // the converter's is.
  std::string reference = scratch_.file("reference.raw");
  std::string command = "sox -R -t ogg '" + tracks_->file("m22.ogg") +
                        "' -t raw -r 44100 -b 16 -e signed-integer -c 2 '" + reference + "'";
  ASSERT_EQ(system(command.c_str()), 0);
  std::string expected = std::string(AudioToWAV::kHeaderSize, '\0') + slurpFile(reference);
  std::string bytes = track("ogg", "m22");
  MemorySource in(bytes);
  std::string out = convertAll("ogg", &in, bytes.size());
  ASSERT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected);
}

TEST_F(AudioToWAVTest, SeveralUploadsOfOneTrackGiveTheSameOutput) {
  // The rate-converted Ogg track is chosen from its first bytes, which
  // come in small chunks first.
  for (auto [type, name] :
       {std::pair{"wav", "track"}, {"mp3", "track"}, {"ogg", "track"}, {"ogg", "m22"}}) {
    SCOPED_TRACE(std::string(name) + "." + type);
    std::string bytes = track(type, name);
    MemorySource whole(bytes);
    std::string once = convertAll(type, &whole, bytes.size());

    // Chunks of uneven sizes, read from a stream that gives few bytes a read.
    MemorySource in(bytes, 777);
    std::unique_ptr<AudioToWAV> converter(startAudioToWAV(type));
    std::string out;
    size_t fed = 0;
    for (size_t chunk = 7; fed < bytes.size(); chunk = chunk * 3 % 20011) {
      size_t n = std::min(chunk, bytes.size() - fed);
      converter->feed(&in, static_cast<int64_t>(n));
      fed += n;
      pumpInto(*converter, &out);
      EXPECT_EQ(in.consumed(), fed);
      EXPECT_TRUE(converter->needsInput() || converter->ended());
    }
    converter->finishInput();
    pumpInto(*converter, &out);
    EXPECT_TRUE(converter->ended());
    EXPECT_TRUE(out == once) << out.size() << " " << once.size();
  }
}

TEST_F(AudioToWAVTest, BrokenTracks) {
  std::string wav = track("wav");
  std::string tenHours = wav;  // a data size of nearly 6.8 hours is the most 32 bits hold
  tenHours.replace(40, 4, "\xf0\xff\xff\xff", 4);
  std::string wrongMagic = "RIFX" + wav.substr(4);
  // A chunk after the data, which sox does not read.
  std::string trailer = wav + "LIST" + std::string(300000, 'x');
  std::string mp3 = track("mp3");
  std::string ogg = track("ogg");
  std::string ogg48 = track("ogg", "s48");
  struct {
    const char* what;
    const char* type;
    std::string bytes;
    const char* message;  // "" for a track that is stored
    int minBytes, maxBytes;
  } cases[] = {
      {"WAV, wrong magic", "wav", wrongMagic, "unexpected end of converter", 0, 0},
      {"WAV, truncated", "wav", wav.substr(0, 100000), "", 99956, 99956},
      {"WAV, header claims hours", "wav", tenHours, "", kTrackBytes, kTrackBytes},
      {"WAV, trailing chunk", "wav", trailer, "", kTrackBytes, kTrackBytes},
      {"MP3, truncated", "mp3", mp3.substr(0, mp3.size() / 2), "", kTrackBytes / 3, kTrackBytes},
      {"MP3, no frames", "mp3", std::string(20000, 'x'), "", 0, 0},
      {"Ogg, truncated", "ogg", ogg.substr(0, 4000), "unexpected end of converter", 0, 0},
      {"Ogg, wrong magic", "ogg", "OggX" + ogg.substr(4), "unexpected end of converter", 0, 0},
      {"Ogg at 48000 Hz, truncated", "ogg", ogg48.substr(0, 4000), "unexpected end of converter", 0,
       0},
      {"Ogg, no header", "ogg", std::string(20000, 'x'), "unexpected end of converter", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource in(c.bytes);
    std::string out;
    std::string message = exceptionMessage([&] { out = convertAll(c.type, &in, c.bytes.size()); });
    EXPECT_EQ(message, c.message);
    // Whatever happened, all the announced input was read.
    EXPECT_EQ(in.consumed(), c.bytes.size());
    if (message.empty()) {
      size_t total = out.size() - AudioToWAV::kHeaderSize;
      EXPECT_GE(total, static_cast<size_t>(c.minBytes));
      EXPECT_LE(total, static_cast<size_t>(c.maxBytes));
    }
  }
  // What a failing decoder says is logged with its result.
  bool said = false, result = false;
  for (const std::string& line : logSinceMark()) {
    said = said || line.find("sox FAIL formats") != std::string::npos;
    result = result || line.find("sox ended with 2") != std::string::npos;
  }
  EXPECT_TRUE(said);
  EXPECT_TRUE(result);
}

TEST_F(AudioToWAVTest, DecoderThatFailsEndsTheTrackAfterTheRestIsRead) {
  FastPoller fast;  // the waits that let the loop read standard error
  std::string bytes(1 << 20, 'a');
  struct {
    const char* what;
    std::string decoder;  // script, or a program path
  } cases[] = {
      {"takes a little and fails", "head -c 1000 >/dev/null; exit 3"},
      {"writes a little and is killed", "head -c 5000; kill -9 $$"},
      {"talks on standard error and fails", "head -c 300000 /dev/zero >&2; exit 1"},
      {"cannot be run", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.decoder.empty()) {
      setDecoderPath("soxPath", scratch_.file("missing").c_str());
    } else {
      scriptDecoder(c.decoder);
    }
    MemorySource in(bytes, 10000);
    std::unique_ptr<AudioToWAV> converter(startAudioToWAV("wav"));
    converter->feed(&in, 600000);
    std::string out;
    EXPECT_EQ(exceptionMessage([&] { pumpInto(*converter, &out); }), "unexpected end of converter");
    EXPECT_EQ(in.consumed(), 600000u);
    // A later upload of the same track is read and refused in the same way.
    converter->feed(&in, 1000);
    converter->finishInput();
    EXPECT_EQ(exceptionMessage([&] { pumpInto(*converter, &out); }), "unexpected end of converter");
    EXPECT_EQ(in.consumed(), 601000u);
  }
}

TEST_F(AudioToWAVTest, EitherDecoderOfAnOggPipelineFailsTheTrack) {
  // Shortened waits: a decoder left stalled would be ended (and its end
  // logged) instead of holding the test.
  FastPoller fast(10);
  std::string ogg48 = track("ogg", "s48");
  struct {
    const char* what;
    const char* item;  // the decoder replaced by the script
    std::string script;
  } cases[] = {
      // ogg123 goes on writing after its reader has gone.
      {"sox takes a little and fails", "soxPath", "head -c 1000 >/dev/null; exit 3"},
      // What ogg123 writes then is missing from the track.
      {"sox takes a little and succeeds", "soxPath", "head -c 1000 >/dev/null; exit 0"},
      // sox makes a complete track of what it was given.
      {"ogg123 fails after a whole WAV", "ogg123Path",
       "cat >/dev/null; cat '" + tracks_->file("s48.wav") + "'; exit 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Config::get()->createItems();
    scriptDecoder(c.script, c.item);
    setLogFilter(5, "");
    MemorySource in(ogg48);
    EXPECT_EQ(failureOf("ogg", &in, ogg48.size()), "unexpected end of converter");
    EXPECT_EQ(in.consumed(), ogg48.size());
    for (const std::string& line : logSinceMark()) {
      EXPECT_EQ(line.find("silent for"), std::string::npos) << line;
      EXPECT_EQ(line.find(" ended with 10"), std::string::npos) << line;  // by a signal
    }
  }
}

TEST_F(AudioToWAVTest, ADecoderThatTalksMuchStillDeliversItsOutput) {
  FastPoller fast;  // the waits that let the loop read standard error
  scriptDecoder("head -c 300000 /dev/zero >&2; exec cat");
  std::string bytes(1 << 20, 'b');
  MemorySource in(bytes);
  std::string out = convertAll("wav", &in, bytes.size());
  EXPECT_TRUE(out.substr(AudioToWAV::kHeaderSize) == bytes);
}

TEST_F(AudioToWAVTest, ASilentDecoderIsEnded) {
  FastPoller fast;
  struct {
    const char* what;
    const char* script;
    size_t input;
  } cases[] = {
      {"takes no input", "exec sleep 100", 1 << 20},
      {"closes its output but does not end", "exec >&- <&-; exec sleep 100", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scriptDecoder(c.script);
    std::string bytes(c.input, 'c');
    MemorySource in(bytes);
    EXPECT_EQ(failureOf("wav", &in, bytes.size()), "unexpected end of converter");
    EXPECT_EQ(in.consumed(), bytes.size());
  }
  EXPECT_GE(fast.longestMs(), 1000);
}

TEST_F(AudioToWAVTest, ASourceThatEndsEarly) {
  std::string mp3 = track("mp3");
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "read error" : "end of stream");
    MemorySource in(mp3);
    in.cutAt(mp3.size() / 2, failing);
    EXPECT_EQ(failureOf("mp3", &in, mp3.size()), "unexpected end of inStream");
  }
}

TEST_F(AudioToWAVTest, TypesAndTheHeader) {
  EXPECT_EQ(startAudioToWAV("iso"), nullptr);
  EXPECT_EQ(startAudioToWAV("WAV"), nullptr);
  unsigned char header[AudioToWAV::kHeaderSize];
  canonicalWavHeader(0x01020304, header);
  const unsigned char expected[AudioToWAV::kHeaderSize] = {
      'R', 'I', 'F', 'F', 0x28, 0x03, 0x02, 0x01, 'W', 'A',  'V',  'E',  'f',  'm',  't',
      ' ', 16,  0,   0,   0,    1,    0,    2,    0,   0x44, 0xac, 0,    0,    0x10, 0xb1,
      2,   0,   4,   0,   16,   0,    'd',  'a',  't', 'a',  0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(memcmp(header, expected, sizeof expected), 0);
}

}  // namespace
