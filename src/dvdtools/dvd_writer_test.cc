// SPDX-License-Identifier: GPL-2.0-or-later
#include "dvdtools/dvd_writer.h"

#include <sys/stat.h>

#include "core/test_support.h"
#include "dvdtools/dvd_blank.h"
#include "dvdtools/dvd_media_info.h"
#include "dvdtools/dvd_test_support.h"
#include "dvdtools/dvd_tool_run.h"
#include "image/session_tracks.h"
#include "process/real_tool_formats.h"
#include "store/session.h"

namespace {

class DvdWriterTest : public DvdEngineTest {
 protected:
  // Puts a new disc of medium into drive 1 and lets the medium check's
  // question find it.
  void insert(const std::string& medium, const std::string& more = "") {
    ASSERT_EQ(vdrive("insert 1 " + medium + more), 0);
    run_DVDplusRW_mediainfo(*server);
  }
  // writeDVD's failure message for the session in path, "" on success.
  std::string writeFails(const std::string& path) {
    return exceptionMessage([&] {
      Session session(server.get(), std::filesystem::path(path).filename().c_str(), path.c_str());
      SessionTracks tracks;
      tracks.path = path;
      tracks.items = session.items();
      writeDVD(*server, tracks);
    });
  }
  // How often growisofs was started since the test began.
  int growisofsRuns() {
    std::string log = logText();
    int runs = 0;
    for (size_t at = log.find("ServerPro::growisofs "); at != std::string::npos;
         at = log.find("ServerPro::growisofs ", at + 1)) {
      runs++;
    }
    return runs;
  }
  // A shell script standing in for growisofs.
  std::string fakeGrowisofs(const std::string& body) {
    std::string path = dir.file("growisofs-fake");
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    setItems({{"growisofsSimulationPath", path.c_str()}});
    return path;
  }
};

const std::map<std::string, std::string> kFiles = {
    {"alpha.txt", "alpha\n"},
    {"docs/beta.txt", std::string(70000, 'b')},
};

TEST_F(DvdWriterTest, DirectoryOnAnEmptyDvdPlusRwIsFormattedAndWrittenAsANewDisc) {
  insert("DVD+RW");
  EXPECT_TRUE(disc().mediumType.equals("DVD+RW"));
  EXPECT_EQ(disc().status, 1);
  client->send("setShowMkisofs\n");
  server->readAndExecute();
  server->getOptions().DVDVideo = 1;  // but the tree holds no VIDEO_TS
  sent();

  ASSERT_EQ(writeFails(dataSession("plain", kFiles)), "");
  for (const auto& [path, contents] : kFiles) EXPECT_EQ(readBack("/" + path), contents) << path;
  std::vector<std::string> lines = sent();
  for (const char* line : {"HINT dvd-format started", "HINT growisofs started", "HINT fixating",
                           "HINT percentDone 100.000000"}) {
    EXPECT_TRUE(holds(lines, line)) << line;
  }
  bool mkisofsLines = false;
  for (const std::string& line : lines) mkisofsLines |= line.rfind("MKISOFS ", 0) == 0;
  EXPECT_TRUE(mkisofsLines);
  // The capacity line of a first session: nothing in use before it.
  EXPECT_EQ(lines.back().rfind("HINT capacity 4590208 4590208 ", 0), 0u) << lines.back();
  std::string log = logText();
  EXPECT_NE(log.find("1: \"-Z\""), std::string::npos);
  EXPECT_EQ(log.find("-dvd-video"), std::string::npos);
  EXPECT_EQ(writerStates()[0].state, WriterState::kFixating);
}

TEST_F(DvdWriterTest, SecondSessionOnADvdPlusRShowsBothSessionsFiles) {
  insert("DVD+R");
  ASSERT_EQ(writeFails(dataSession("first", {{"one.txt", "first session\n"}})), "");
  run_DVDplusRW_mediainfo(*server);
  EXPECT_EQ(disc().status, 0);
  ASSERT_EQ(writeFails(dataSession("second", {{"two.txt", "second session\n"}})), "");
  EXPECT_NE(logText().find("1: \"-M\""), std::string::npos);
  // blocksCurrent counts what was in use before the session, from the " -C
  // " figures that growisofs hands to mkisofs.
  long start = kDvdBlocks - disc().blocksCurrent;
  EXPECT_GT(start, 0);
  EXPECT_EQ(readBack("/one.txt", start), "first session\n");
  EXPECT_EQ(readBack("/two.txt", start), "second session\n");
  EXPECT_NE(logText().find(" MB already in use"), std::string::npos);
}

TEST_F(DvdWriterTest, ImageFileIsCopiedOntoANewDiscWithTheDeviceJoinedToIt) {
  std::string tree = dataSession("tree", kFiles) + "/track001";
  std::string session = dir.file("spool") + "/user-image";
  std::filesystem::create_directories(session);
  std::string image = session + "/track001.iso";
  ASSERT_EQ(system(("/usr/bin/genisoimage -quiet -r -o '" + image + "' '" + tree + "'").c_str()),
            0);
  // A rewritable disc that already carries a file system: an image always
  // starts the disc anew, which the tool does only when told it is meant.
  insert("DVD+RW", " --from " + image);
  disc().status = 0;
  ASSERT_EQ(writeFails(session), "");
  EXPECT_NE(logText().find("\"/dev/sr0=" + image + "\""), std::string::npos);
  std::string written = readFile(discFile());
  EXPECT_EQ(written, readFile(image));
  for (const auto& [path, contents] : kFiles) EXPECT_EQ(readBack("/" + path), contents);
}

TEST_F(DvdWriterTest, DvdVideoTreeIsWrittenAsDvdVideo) {
  insert("DVD+R");
  // The smallest tree the image tool takes as DVD-video: a video manager
  // with one title set, each information file two sectors long.
  auto ifo = [](const char* kind, bool manager) {
    std::string b(4096, '\0');
    b.replace(0, 12, kind);
    auto put32 = [&b](int at, unsigned v) {
      for (int i = 0; i < 4; i++) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    put32(12, 3);  // last sector of the set
    put32(28, 1);  // last sector of the information file
    if (manager) {
      b[63] = 1;       // title sets
      put32(196, 1);   // title search table at sector 1
      b[2049] = 1;     // one title ...
      put32(2064, 4);  // ... in the set at sector 4
    }
    return b;
  };
  std::string manager = ifo("DVDVIDEO-VMG", true), titles = ifo("DVDVIDEO-VTS", false);
  std::map<std::string, std::string> files = {
      {"VIDEO_TS/VIDEO_TS.IFO", manager},
      {"VIDEO_TS/VIDEO_TS.BUP", manager},
      {"VIDEO_TS/VTS_01_0.IFO", titles},
      {"VIDEO_TS/VTS_01_0.BUP", titles},
      {"AUDIO_TS/.keep", ""},
  };
  server->getOptions().DVDVideo = 1;
  ASSERT_EQ(writeFails(dataSession("video", files)), "");
  EXPECT_NE(logText().find("\"-dvd-video\""), std::string::npos);
  EXPECT_EQ(readBack("/VIDEO_TS/VIDEO_TS.IFO"), manager);
  EXPECT_EQ(readBack("/VIDEO_TS/VTS_01_0.IFO"), titles);
}

TEST_F(DvdWriterTest, FailuresGiveTheToolsMessages) {
  EXPECT_EQ(exceptionMessage([&] { writeDVD(*server); }), "empty session");
  std::string session = dataSession("s", kFiles);
  std::string image = dir.file("closed.iso");
  ASSERT_EQ(
      system(
          ("/usr/bin/genisoimage -quiet -r -o '" + image + "' '" + session + "/track001'").c_str()),
      0);
  struct Case {
    std::string insert;  // qvl-vdrive insert arguments after the drive
    int status;          // what the medium check is taken to have found
    const char* fault;   // qvl-vdrive fault, or ""
    const char* tool;    // a script standing in for growisofs, or ""
    const char* message;
  } cases[] = {
      // A blank disc taken for one with data: growisofs refuses -M.
      {"DVD-R", 0, "", "", real_tool::growisofs::kUseZ},
      {"DVD-R --from " + image, 0, "", "", "growisofs [media is not appendable]"},
      // A file system is overwritten only when the job asks for it.
      {"DVD+RW --from " + image, 1, "", "", "growisofs [/dev/sr0 already carries isofs!]"},
      {"DVD-R", 1, "write-error 50", "", "growisofs [write failed: Input/output error]"},
      {"DVD-R", 1, "", "exit 5", "growisofs failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_EQ(vdrive("insert 1 " + c.insert), 0);
    disc().status = c.status;
    disc().mediumType.set(c.insert.substr(0, c.insert.find(' ')).c_str());
    if (*c.fault != '\0') {
      ASSERT_EQ(vdrive(std::string("fault 1 ") + c.fault), 0);
    }
    if (*c.tool != '\0') fakeGrowisofs(c.tool);
    EXPECT_EQ(writeFails(session), c.message);
    ASSERT_EQ(vdrive("fault 1 off"), 0);
    setItems({{"growisofsSimulationPath", bin("growisofs-dummy").c_str()}});
  }
}

TEST_F(DvdWriterTest, ABlankTocJobWritesANewDiscOverAnOldFileSystem) {
  std::string old = dataSession("old", {{"old.txt", "old\n"}});
  std::string image = dir.file("old.iso");
  ASSERT_EQ(
      system(("/usr/bin/genisoimage -quiet -r -o '" + image + "' '" + old + "/track001'").c_str()),
      0);
  insert("DVD+RW", " --from " + image);
  EXPECT_EQ(disc().status, 0);
  server->getOptions().blankTOC = 1;
  ASSERT_EQ(writeFails(dataSession("new", kFiles)), "");
  EXPECT_NE(logText().find("\"-use-the-force-luke=notray,tty\""), std::string::npos);
  EXPECT_EQ(readBack("/alpha.txt"), "alpha\n");
  EXPECT_EQ(readBack("/old.txt"), "");
}

TEST_F(DvdWriterTest, ADeviceThatCannotBeOpenedIsTriedThreeTimes) {
  std::string session = dataSession("s", kFiles);
  insert("DVD-R");
  useWriter("/dev/sr7");  // no such drive
  EXPECT_EQ(writeFails(session), "unable to open /dev/sr7");
  EXPECT_EQ(growisofsRuns(), kOpenAttempts);

  // A device that opens on the second attempt.
  useWriter("/dev/sr0");
  std::string once = dir.file("failed-once");
  fakeGrowisofs("if [ ! -e " + once + " ]; then : >" + once +
                "; echo ':-( unable to open64(\"/dev/sr0\",O_RDONLY): Device busy'; exit 16; fi\n"
                "exec " +
                bin("growisofs-dummy") + " \"$@\"");
  ASSERT_EQ(writeFails(session), "");
  EXPECT_EQ(growisofsRuns(), kOpenAttempts + 2);
  EXPECT_EQ(readBack("/alpha.txt"), "alpha\n");
}

TEST_F(DvdWriterTest, SilenceFailsBeforeTheLeadOutAndEndsTheRunInIt) {
  std::string session = dataSession("s", kFiles);
  insert("DVD-R");
  FastPoller poller(1000);
  ASSERT_EQ(vdrive("fault 1 hang 50"), 0);
  EXPECT_EQ(writeFails(session), "growisofs timeout");
  EXPECT_EQ(poller.longestMs(), kGrowisofsSilenceSeconds * 1000);
  EXPECT_EQ(writerStates()[0].state, WriterState::kWriting);
  ASSERT_EQ(vdrive("fault 1 off"), 0);

  fakeGrowisofs(
      "echo '1048576/4194304 ( 25.0%) @1x'\necho '/dev/sr0: writing lead-out'\nexec sleep 600");
  sent();
  EXPECT_EQ(writeFails(session), "");
  EXPECT_EQ(poller.longestMs(), kLeadOutSilenceSeconds * 1000);
  std::vector<std::string> lines = sent();
  EXPECT_TRUE(holds(lines, "HINT percentDone 25.000000"));
  EXPECT_TRUE(holds(lines, "HINT capacity 4590208 4590208 4589184"));
  EXPECT_EQ(writerStates()[0].state, WriterState::kFixating);
}

TEST_F(DvdWriterTest, BlankingWritesZerosOrAnEmptyFileSystemFromADirectoryOfOurOwn) {
  std::string tree = dataSession("tree", kFiles) + "/track001";
  std::string image = dir.file("old.iso");
  ASSERT_EQ(system(("/usr/bin/genisoimage -quiet -r -o '" + image + "' '" + tree + "'").c_str()),
            0);
  for (const char* mode : {"fast", "all"}) {
    SCOPED_TRACE(mode);
    insert("DVD+RW", " --from " + image);
    ASSERT_EQ(readBack("/alpha.txt"), "alpha\n");
    sent();
    ASSERT_EQ(exceptionMessage([&] { blankDVD(*server, mode); }), "");
    EXPECT_EQ(readBack("/alpha.txt"), "");
    std::vector<std::string> lines = sent();
    EXPECT_TRUE(holds(lines, "HINT growisofs started"));
    EXPECT_TRUE(holds(lines, "HINT percentDone 100.000000"));
    EXPECT_EQ(writerStates()[0].state, WriterState::kBlanking);
  }
  // "all" wrote a file system of nothing, made from a directory below the
  // spool that is gone again.
  std::string listing = commandOutput("/usr/bin/isoinfo -R -l -i '" + discFile() + "'");
  EXPECT_NE(listing.find("Directory listing of /"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("alpha"), std::string::npos);
  std::string log = logText();
  EXPECT_NE(log.find("\"" + dir.file("spool") + "/QVLblank."), std::string::npos);
  EXPECT_NE(log.find("\"/dev/sr0=/dev/zero\""), std::string::npos);
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("spool"))) {
    EXPECT_EQ(entry.path().filename().string().rfind("QVLblank.", 0), std::string::npos);
  }

  // Other media go to the CD procedure: a CD-RW is blanked, a DVD+R is
  // refused by cdrecord.
  ASSERT_EQ(vdrive("insert 1 CD-RW --from " + image), 0);
  disc().mediumType.set("CD-RW");
  sent();
  ASSERT_EQ(exceptionMessage([&] { blankDVD(*server, "fast"); }), "");
  EXPECT_FALSE(holds(sent(), "HINT growisofs started"));
  EXPECT_EQ(disc().status, 1);
  EXPECT_EQ(readBack("/alpha.txt"), "");
  insert("DVD+R");
  EXPECT_NE(exceptionMessage([&] { blankDVD(*server, "fast"); }), "");
  EXPECT_FALSE(holds(sent(), "HINT growisofs started"));
}

}  // namespace
