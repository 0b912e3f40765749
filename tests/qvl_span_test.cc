// SPDX-License-Identifier: GPL-2.0-or-later
// Archive sets on the real daemon with the virtual CD writer, whose blank
// discs hold only 1500 sectors here: qvl burn --span writes a tree as a
// set of three discs, each read back from the virtual disc's image, each
// checked against its own manifest and the whole set joined byte for byte
// from what INDEX.JSON says; a file larger than a disc comes back from its
// parts; a set whose second disc fails goes on with --resume from that
// disc; qvl audit --set names the disc in the writer.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "daemon_fixture.h"
#include "json_value.h"
#include "terminal_run.h"
#include "testing/run_program.h"

namespace daemon_test {
namespace {

using qvl::client::TerminalRun;
using qvl::tools::testing::runProgram;
using qvl::tools::testing::RunResult;

constexpr int kDiscSectors = 1500;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Bytes that differ from file to file and place to place.
std::string bytesOf(size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; i++) data[i] = static_cast<char>((i * 131 + seed * 7) ^ (i >> 11));
  return data;
}

// The writer ejects the written disc after each job (the autoloader then
// has a blank in the closed tray for the next) but not at the reservation,
// so that a disc put in for the audit stays.
class QvlSpanTest : public DaemonFixture {
 protected:
  std::string extraConfig() override { return "ejectOnReservation=off\n"; }

  void SetUp() override {
    DaemonFixture::SetUp();
    unsetenv("QVL_USER");
    unsetenv("QVLserverConfig");
    setenv("QVL_PASSWORD", "secret", 1);
    mkdir(path("src").c_str(), 0755);
    std::filesystem::copy(QVL_HTTP_DIR, path("http"),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override {
    unsetenv("QVL_PASSWORD");
    DaemonFixture::TearDown();
  }

  std::vector<std::string> qvl(std::vector<std::string> args) {
    std::vector<std::string> argv = {kBin + "/qvl", "--server",
                                     "127.0.0.1:" + std::to_string(port_), "--user", "bob"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  std::vector<std::string> burnSet(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"burn", "--span", "--disc-size",
                                     std::to_string(kDiscSectors) + "s"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(path("src"));
    return qvl(args);
  }
  std::string vdrive(std::vector<std::string> args) {
    args.insert(args.begin(), kBin + "/qvl-vdrive");
    RunResult r = runProgram(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return trimmed(r.out);
  }
  // Small blank discs that come back into the closed tray after each job.
  void smallBlanks(bool autoload) {
    vdrive({"fault", "1", "small-disc", std::to_string(kDiscSectors)});
    if (autoload) vdrive({"autoload", "1", "CD-R"});
    vdrive({"insert", "1", "CD-R"});
  }
  void addFile(const std::string& name, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path("src/" + name)).parent_path());
    writeFile(path("src/" + name), data);
    files_[name] = data;
  }

  // The written discs of drive 1 by volume name, the latest of each.
  std::map<std::string, std::string> discsByVolume() {
    std::map<std::string, std::string> discs;
    std::string dir = path("vdrives/1/discs");
    std::vector<std::string> images;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().extension() == ".iso") images.push_back(e.path().string());
    }
    std::sort(images.begin(), images.end());
    for (const std::string& image : images) {
      RunResult info = runProgram({"/usr/bin/isoinfo", "-d", "-i", image});
      size_t at = info.out.find("Volume id: ");
      if (info.exit_code != 0 || at == std::string::npos) continue;
      std::string volume = info.out.substr(at + 11, info.out.find('\n', at) - at - 11);
      discs[trimmed(volume)] = image;
    }
    return discs;
  }
  std::string fileOnDisc(const std::string& image, const std::string& name) {
    return runProgram({"/usr/bin/isoinfo", "-R", "-x", "/" + name, "-i", image}).out;
  }

  // Reads the set back: every disc passes its manifest, names itself in
  // its index, and the files joined from the discs the index names are
  // the tree's. Returns the set's identifier.
  std::string expectSetReadsBack(const std::string& name, int discs) {
    std::map<std::string, std::string> images = discsByVolume();
    std::map<std::string, std::string> joined;
    std::string setId;
    for (int d = 1; d <= discs; d++) {
      std::string volume = name + "_" + std::to_string(d) + "_OF_" + std::to_string(discs);
      if (images.count(volume) == 0) {
        ADD_FAILURE() << "no disc " << volume;
        continue;
      }
      const std::string& image = images[volume];
      RunResult check = runProgram({kBin + "/QVLverify", "--manifest", image});
      EXPECT_EQ(check.exit_code, 0) << volume << ": " << check.out << check.err;
      JsonValue index = JsonValue::parse(fileOnDisc(image, "INDEX.JSON"));
      EXPECT_EQ(index["disc"].number(), d);
      EXPECT_EQ(index["discs"].number(), discs);
      EXPECT_EQ(index["volume"].str(), volume);
      if (d == 1) setId = index["id"].str();
      EXPECT_EQ(index["id"].str(), setId);
      EXPECT_EQ(setId.size(), 32u);
      std::string text = fileOnDisc(image, "INDEX.TXT");
      EXPECT_NE(text.find("disc " + std::to_string(d) + " of " + std::to_string(discs)),
                std::string::npos)
          << text;
      for (const JsonValue& f : index["files"].elements()) {
        if (f["disc"].number() != d) continue;
        std::string data = fileOnDisc(image, f["path"].str());
        EXPECT_EQ(static_cast<double>(data.size()), f["size"].number()) << f["path"].str();
        std::string whole = f["of"].isNull() ? f["path"].str() : f["of"].str();
        std::string& into = joined[whole];
        EXPECT_EQ(static_cast<double>(into.size()), f["offset"].number()) << f["path"].str();
        into += data;
      }
    }
    EXPECT_EQ(joined.size(), files_.size());
    for (const auto& [file, data] : files_) {
      EXPECT_TRUE(joined[file] == data) << file << ": " << joined[file].size() << " bytes";
    }
    return setId;
  }

  std::map<std::string, std::string> files_;
};

TEST_F(QvlSpanTest, ATreeOverThreeDiscsReadsBackByteForByte) {
  addFile("photos/one.jpg", bytesOf(900 * 1024, 1));
  addFile("photos/two.jpg", bytesOf(700 * 1024, 2));
  addFile("photos/three.jpg", bytesOf(500 * 1024 + 3, 3));
  addFile("music/a side.flac", bytesOf(1100 * 1024, 4));
  addFile("music/b side.flac", bytesOf(800 * 1024, 5));
  addFile("notes/readme.txt", "the set's notes\n");
  addFile("notes/empty", "");
  addFile("top.bin", bytesOf(1500 * 1024, 6));
  start();
  smallBlanks(true);
  RunResult plan = runProgram(burnSet({"--plan"}));
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  EXPECT_NE(plan.out.find("Set src: 3 discs of CD-R"), std::string::npos) << plan.out;
  EXPECT_EQ(readFile(path("log/sessions")), "");  // the plan writes nothing

  RunResult burned = runProgram(burnSet());
  ASSERT_EQ(burned.exit_code, 0) << burned.out << burned.err;
  EXPECT_NE(burned.out.find("The set src is complete: 3 discs."), std::string::npos) << burned.out;
  std::string setId = expectSetReadsBack("src", 3);
  std::string sessions = readFile(path("log/sessions"));
  for (const char* disc : {"OK_(disc_1_of_3)", "OK_(disc_2_of_3)", "OK_(disc_3_of_3)"}) {
    EXPECT_NE(sessions.find(std::string(" SM ") + disc), std::string::npos) << sessions;
  }
  std::string page = statusPage();
  EXPECT_NE(page.find("OK (disc 3 of 3) (with SHA256SUMS manifest)"), std::string::npos) << page;
  // Any one disc in the writer tells which disc of which set it is.
  vdrive({"autoload", "1", "off"});
  vdrive({"insert", "1", "CD-R", "--from", discsByVolume()["src_2_OF_3"]});
  RunResult audit = runProgram(qvl({"audit", "--set"}));
  EXPECT_EQ(audit.exit_code, 0) << audit.out << audit.err;
  EXPECT_NE(audit.out.find("Disc 2 of 3 of the set src (volume src_2_OF_3, set identifier " +
                           setId + ").\n"),
            std::string::npos)
      << audit.out;
  EXPECT_NE(audit.out.find("The disc matches its manifest."), std::string::npos) << audit.out;

  // The set is complete: nothing is left to resume.
  RunResult resumed = runProgram(burnSet({"--resume"}));
  EXPECT_EQ(resumed.exit_code, 2) << resumed.out;
  EXPECT_NE(resumed.err.find("nothing to resume"), std::string::npos) << resumed.err;
}

TEST_F(QvlSpanTest, AFileLargerThanADiscComesBackFromItsParts) {
  addFile("film/holiday.mkv", bytesOf(6 * 1024 * 1024 + 11, 9));
  addFile("film/notes.txt", "three parts\n");
  start();
  smallBlanks(true);
  RunResult burned = runProgram(burnSet({"--volume", "FILM"}));
  ASSERT_EQ(burned.exit_code, 0) << burned.out << burned.err;
  expectSetReadsBack("FILM", 3);
  std::string text = fileOnDisc(discsByVolume()["FILM_2_OF_3"], "INDEX.TXT");
  EXPECT_NE(text.find("cat holiday.mkv.part01 holiday.mkv.part02 holiday.mkv.part03 > "
                      "holiday.mkv"),
            std::string::npos)
      << text;
}

// What cannot go with a set is refused before the daemon is asked.
TEST_F(QvlSpanTest, WhatDoesNotGoWithASetIsRefused) {
  addFile("a.txt", "a");
  const std::vector<std::vector<std::string>> refused = {
      {"--multi"},           {"--offline"},         {"--session", "kept"},
      {"--accept-key", "k"}, {"--disc-size", "1X"}, {"--disc-size", "100s"},
  };
  for (const auto& options : refused) {
    RunResult r = runProgram(burnSet(options));
    EXPECT_EQ(r.exit_code, 2) << options[0] << ": " << r.err;
  }
  for (const char* alone : {"--plan", "--resume"}) {
    RunResult r = runProgram(qvl({"burn", alone, path("src")}));
    EXPECT_EQ(r.exit_code, 2) << alone << ": " << r.err;
    EXPECT_NE(r.err.find("belong to --span"), std::string::npos) << r.err;
  }
  RunResult r = runProgram(qvl({"burn", "--disc-size", "700M", path("src")}));
  EXPECT_EQ(r.exit_code, 2) << r.err;
  // A tree of a disc is a set of one.
  r = runProgram(burnSet({"--plan"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Set src: 1 disc of CD-R"), std::string::npos) << r.out;
}

// The second disc fails in the writer; --resume writes the second and the
// third, not the first again, and the set keeps its identifier.
TEST_F(QvlSpanTest, AnInterruptedSetGoesOnFromItsFirstUnwrittenDisc) {
  addFile("a/one.bin", bytesOf(1800 * 1024, 1));
  addFile("b/two.bin", bytesOf(1800 * 1024, 2));
  addFile("c/three.bin", bytesOf(1800 * 1024, 3));
  start();
  smallBlanks(true);
  // On a terminal qvl asks before each further disc.
  TerminalRun run(burnSet());
  ASSERT_TRUE(run.waitFor("disc 2 of 3: put a blank disc at hand and press Enter")) << run.screen();
  vdrive({"fault", "1", "write-error", "50"});
  ASSERT_TRUE(run.type("\r"));
  EXPECT_EQ(run.finish(), 1) << run.screen();
  EXPECT_NE(run.screen().find("discs 1 to 1 are written, 'qvl burn --span --resume'"),
            std::string::npos)
      << run.screen();

  vdrive({"fault", "1", "write-error", "off"});
  vdrive({"autoload", "1", "CD-R"});
  RunResult resumed = runProgram(burnSet({"--resume"}));
  ASSERT_EQ(resumed.exit_code, 0) << resumed.out << resumed.err;
  EXPECT_EQ(resumed.out.find("disc 1 of 3"), std::string::npos) << resumed.out;
  expectSetReadsBack("src", 3);
  std::string sessions = readFile(path("log/sessions"));
  EXPECT_EQ(sessions.find("disc_1_of_3"), sessions.rfind("disc_1_of_3")) << sessions;
  EXPECT_NE(sessions.find("OK_(disc_2_of_3)"), std::string::npos) << sessions;
  EXPECT_NE(sessions.find("OK_(disc_3_of_3)"), std::string::npos) << sessions;
}

}  // namespace
}  // namespace daemon_test
