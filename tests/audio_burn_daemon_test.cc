// SPDX-License-Identifier: GPL-2.0-or-later
// Audio CDs through the real daemon: a client uploads WAV, MP3 and Ogg
// Vorbis tracks in pieces (putTrack, then putTrack continue) and burns
// them on the virtual CD writer; the disc's tracks hold the decoders'
// samples. A track whose decoder fails is never written as a track.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio_disc.h"
#include "daemon_fixture.h"

namespace daemon_test {
namespace {

// Bytes of one putTrack piece: several pieces per track.
constexpr size_t kPieceBytes = 30000;

class AudioBurnDaemonTest : public DaemonFixture {
 protected:
  std::string extraConfig() override {
    return "ejectOnReservation=off\nMP3decoding=on\noggDecoding=on\n";
  }

  void SetUp() override {
    DaemonFixture::SetUp();
    mkdir(path("audio").c_str(), 0755);
    files_ = makeAudioFiles(path("audio"));
    ASSERT_EQ(system((kBin + "/qvl-vdrive insert 1 CD-R >/dev/null").c_str()), 0);
    start();
    client_ = std::make_unique<Client>(port_);
    ASSERT_EQ(client_->greet("setProtocol 4"), "OK connected");
    EXPECT_EQ(client_->finalLine(), "OK ");
    client_->send("login bob secret\nnewSession audio\n");
    EXPECT_EQ(client_->finalLine(), "OK LOGIN completed");
    EXPECT_EQ(client_->finalLine(), "OK ");
  }

  // Sends the bytes as a track of type, in pieces; the replies.
  std::vector<std::string> putTrack(const std::string& type, const std::string& bytes,
                                    size_t pieceBytes = kPieceBytes) {
    std::vector<std::string> replies;
    std::string kind = type;
    for (size_t at = 0; at < bytes.size(); at += pieceBytes) {
      std::string piece = bytes.substr(at, pieceBytes);
      client_->send("putTrack " + kind + " " + std::to_string(piece.size()) + "\n" + piece);
      replies.push_back(client_->finalLine());
      kind = "continue";
    }
    return replies;
  }

  // burnSession; its final line.
  std::string burn() {
    client_->send("burnSession\n");
    for (std::string line = client_->readLine(60000);; line = client_->readLine(60000)) {
      if (line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0 || line[0] == '<') return line;
    }
  }

  std::unique_ptr<Client> client_;
  std::vector<AudioFile> files_;
};

TEST_F(AudioBurnDaemonTest, WavMp3AndOggTracksAreBurnedAsTheirDecodedSamples) {
  for (const AudioFile& file : files_) {
    for (const std::string& reply : putTrack(file.type, slurpFile(file.path))) {
      EXPECT_EQ(reply, "OK file stored") << file.type;
    }
  }
  ASSERT_EQ(burn(), "OK cdrecord success") << readFile(path("log/log"));
  expectDiscHolds(firstDisc(path("vdrives")), files_);
  EXPECT_NE(readFile(path("log/sessions")).find(" A OK"), std::string::npos);
}

// Bytes that are no audio file of any kind.
std::string noAudio(size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "no audio here. ";
  return text.substr(0, bytes);
}

TEST_F(AudioBurnDaemonTest, ATrackThatFailsOrIsTooShortIsNeverWritten) {
  struct Case {
    const char* type;
    std::string bytes;
    const char* putReply;
    const char* burnReply;
    size_t tracksOnDisc;
  };
  ASSERT_TRUE(makeTrack(path("audio"), "short", 44100, 2, 16, 1.0));
  // The cases that burn nothing come first, while the disc is blank.
  const Case cases[] = {
      // The writer takes no audio track under 4 seconds: the burn names
      // the track before a writer is reserved.
      {"wav", slurpFile(path("audio/short.wav")), "OK file stored",
       "ERR audio track 2 not stored: shorter than 4 seconds", 0},
      // mpg123 ends successfully without a sample once its input is
      // closed: the burn finds the track empty, names it, and nothing is
      // written.
      {"mp3", noAudio(6000), "OK file stored",
       "ERR audio track 2 not stored: unexpected end of converter", 0},
      // Bytes that do not begin a WAV file are refused by the command that
      // stores them: that track is gone, the burn writes the first one.
      {"wav", noAudio(256 * 1024), "ERR cannot store track", "OK cdrecord success", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    client_->send("newSession bad\n");
    EXPECT_EQ(client_->finalLine(), "OK ");
    EXPECT_EQ(putTrack("wav", slurpFile(files_[0].path)).back(), "OK file stored");
    EXPECT_EQ(putTrack(c.type, c.bytes, c.bytes.size()), (std::vector<std::string>{c.putReply}));
    EXPECT_EQ(burn(), c.burnReply) << readFile(path("log/log"));
    std::vector<std::string> tracks = discAudioTracks(firstDisc(path("vdrives")));
    EXPECT_EQ(tracks.size(), c.tracksOnDisc);
    if (c.tracksOnDisc > 0) expectDiscHolds(firstDisc(path("vdrives")), {files_[0]});
    // The session keeps the good track only.
    EXPECT_TRUE(std::filesystem::exists(path("spool/bob-bad/track001.wav")));
    EXPECT_FALSE(std::filesystem::exists(path("spool/bob-bad/track002.wav")));
    EXPECT_NE(readFile(path("spool/bob-bad/QVLserver.info")).find("tracks=1\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace daemon_test
