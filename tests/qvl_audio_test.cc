// SPDX-License-Identifier: GPL-2.0-or-later
// qvl burn with audio files on the real daemon and a virtual CD writer:
// a WAV, an MP3 and an Ogg Vorbis file become the tracks of an audio CD
// that hold their decoded samples.
#include <sys/stat.h>

#include "audio_disc.h"
#include "daemon_fixture.h"
#include "testing/run_program.h"

namespace daemon_test {
namespace {

using qvl::tools::testing::runProgram;
using qvl::tools::testing::RunResult;

class QvlAudioTest : public DaemonFixture {
 protected:
  std::string extraConfig() override {
    return "ejectOnReservation=off\nejectOnDone=off\nMP3decoding=on\noggDecoding=on\n";
  }
  void SetUp() override {
    DaemonFixture::SetUp();
    unsetenv("QVL_USER");
    unsetenv("QVLserverConfig");
    setenv("QVL_PASSWORD", "secret", 1);
  }
  void TearDown() override {
    unsetenv("QVL_PASSWORD");
    DaemonFixture::TearDown();
  }
};

TEST_F(QvlAudioTest, AudioFilesBecomeTheTracksOfACd) {
  mkdir(path("audio").c_str(), 0755);
  std::vector<AudioFile> files = makeAudioFiles(path("audio"));
  ASSERT_EQ(system((kBin + "/qvl-vdrive insert 1 CD-R >/dev/null").c_str()), 0);
  start();
  std::vector<std::string> argv = {kBin + "/qvl", "--server", "127.0.0.1:" + std::to_string(port_),
                                   "--user",      "bob",      "burn"};
  for (const AudioFile& file : files) argv.push_back(file.path);
  RunResult r = runProgram(argv);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << readFile(path("log/log"));
  EXPECT_NE(
      r.out.find("\nWrote 3 audio tracks (960.7 KB) on a CD in writer 1 (QVL VCD-RW 1.00) in "),
      std::string::npos)
      << r.out;
  expectDiscHolds(firstDisc(path("vdrives")), files);
}

}  // namespace
}  // namespace daemon_test
