// SPDX-License-Identifier: GPL-2.0-or-later
// The blank and burnCopy jobs end to end: a client's commands on a real
// connection, the engine installed, two virtual CD writers (drive 1 reads
// the master, drive 2 writes), the person at the drives played by the test
// as the job's lines ask for it.
#include "engine/disc_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cdtools/disc_test_support.h"
#include "config/config.h"
#include "engine/engine.h"
#include "writers/engine_test_support.h"
#include "writers/queue_test_support.h"

namespace {

using Lines = std::vector<std::string>;

class CopyJobTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    vdrive("create --cd");
    spool_ = dir.file("spool");
    mkdir(spool_.c_str(), 0700);
    setItems({{"spoolDir", spool_.c_str()}, {"cdrecordSimulationPath", cdrecord_.c_str()}});
    useWriters({virtualWriter(1, false, spool_), virtualWriter(2, false, spool_)});
    Config::get()->defaultIntegerItem("device.QVLVCD-RW.CD", 16);
    previous_ = JobEngine::set(&engine_);
    tree_ = dir.file("tree");
    image_ = dir.file("master.iso");
    ASSERT_TRUE(makeImage(tree_, image_, 1500000));
  }
  void TearDown() override {
    JobEngine::set(previous_);
    useWriters({});
    EngineTest::TearDown();
  }

  // Runs commands on a new connection up to the job's final reply, acting
  // on the way as the person at the drives: the master disc goes in when
  // the job asks for it, and with blanks a blank CD-R into the writer each
  // time the writer is reserved for a copy. Returns every line.
  // onLine, when given, sees each line as it comes.
  Lines runJob(const std::string& commands, const std::string& finalPrefix, bool blanks,
               const std::function<void(const std::string&)>& onLine = nullptr) {
    TestConnection connection;
    EXPECT_EQ(connection.greeting(), "OK connected");
    connection.client().send(commands);
    Lines lines;
    for (;;) {
      std::string line = connection.client().readLine();
      lines.push_back(line);
      if (onLine) onLine(line);
      if (line.rfind("INFO Please insert the master CD", 0) == 0) {
        EXPECT_EQ(vdrive("load 1"), 0);
      }
      if (line == "HINT writer reserved" && blanks) {
        EXPECT_EQ(vdrive("insert 2 CD-R"), 0);
      }
      if (line.rfind(finalPrefix, 0) == 0 || line.rfind("ERR ", 0) == 0 || line[0] == '<') break;
    }
    return lines;
  }
  static std::string joined(const Lines& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
  }
  static int count(const Lines& lines, const std::string& prefix) {
    int n = 0;
    for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // The data files of the discs written in drive 2, but those of before.
  Lines copies(const Lines& before = {}) {
    Lines found;
    std::string discs = dir.file("vdrives") + "/2/discs";
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator(discs, ignored)) {
      std::string path = e.path().string();
      if (e.path().extension() == ".iso" && std::filesystem::file_size(e.path()) > 0 &&
          std::find(before.begin(), before.end(), path) == before.end()) {
        found.push_back(path);
      }
    }
    return found;
  }
  // The sessions log lines of copies with result (blanks in it as "_").
  int recorded(const std::string& result) {
    int n = 0;
    for (const std::string& l : splitLines(readFile(dir.file("sessions")))) {
      n += l.find(" C " + result) != std::string::npos ? 1 : 0;
    }
    return n;
  }
  // Whether the copy holds the master's image from its start.
  bool holdsImage(const std::string& copy) {
    std::string master = readFile(image_);
    return readFile(copy).compare(0, master.size(), master) == 0;
  }

  ShortWaitEnv env_;
  Engine engine_;
  JobEngine* previous_ = nullptr;
  std::string spool_;
  std::string tree_;
  std::string image_;
  std::string cdrecord_ = std::string(QVL_BIN_DIR) + "/cdrecord-dummy";
};

TEST_F(CopyJobTest, ThreeCopiesWithEitherToolReadBackAsTheMaster) {
  struct Case {
    const char* cdrdao;
    int recordedBefore;
  } cases[] = {{"off", 0}, {"on", 3}};
  for (const Case& t : cases) {
    SCOPED_TRACE(std::string("cdrdao ") + t.cdrdao);
    Lines before = copies();
    ASSERT_EQ(vdrive("remove 2"), 0);
    ASSERT_EQ(vdrive("insert 1 CD-R --from " + image_), 0);
    setItems({{"cdrdao", t.cdrdao}});
    Lines lines =
        runJob("setCopies 3\nsetVerify\nsetShowCdrecord\nburnCopy\n", "OK cdrecord", true);
    ASSERT_EQ(lines.back(), "OK cdrecord success") << joined(lines);
    EXPECT_EQ(count(lines, "INFO Please insert the master CD into the drive No. 1 (QVL VCD-RW"), 1);
    EXPECT_EQ(count(lines, "HINT cdrecord started"), 3);
    EXPECT_EQ(count(lines, "HINT verifying"), 3);
    EXPECT_GE(count(lines, "HINT Track 01: "), 3);
    EXPECT_GE(count(lines, "QVLverify "), 3);
    EXPECT_EQ(count(lines, "QVLverify error"), 0);
    Lines written = copies(before);
    EXPECT_EQ(written.size(), 3u);
    for (const std::string& copy : written) EXPECT_TRUE(holdsImage(copy)) << copy;
    EXPECT_EQ(recorded("OK"), t.recordedBefore + 3);
    // Both drives are free again, the master's tray open for the next one.
    EXPECT_EQ(writerStates()[0].state.load(), WriterState::kFree);
    EXPECT_EQ(writerStates()[1].state.load(), WriterState::kFree);
    EXPECT_EQ(tray(), "open");
  }
}

// While cdrdao copies, the writer's record names it as the step's tool
// (the status page shows it); after the copy the name is gone. The
// stand-in holds its end until the test has looked.
TEST_F(CopyJobTest, ACdrdaoCopyNamesItsToolWhileItWrites) {
  std::string go = dir.file("go");
  std::string wrapper = dir.file("holding-cdrdao");
  writeFile(wrapper, "#!/bin/sh\n" QVL_BIN_DIR
                     "/cdrdao-dummy \"$@\"; r=$?\n"
                     "i=0; while [ ! -e '" +
                         go +
                         "' ] && [ $i -lt 6000 ]; do sleep 0.01; "
                         "i=$((i+1)); done\nexit $r\n");
  chmod(wrapper.c_str(), 0755);
  setItems({{"cdrdao", "on"}, {"cdrdaoSimulationPath", wrapper.c_str()}});
  ASSERT_EQ(vdrive("insert 1 CD-R --from " + image_), 0);
  ASSERT_EQ(vdrive("remove 2"), 0);
  std::string named = "<none>";
  int state = -1;
  Lines lines = runJob("burnCopy\n", "OK cdrecord", true, [&](const std::string& line) {
    if (line.rfind("HINT Track 01: ", 0) != 0 || named != "<none>") return;
    // Drive 2 writes; drive 1 holds the master.
    std::unique_ptr<String> tool(writerStates()[1].stepTool.get());
    named = tool->cstr();
    state = writerStates()[1].state.load();
    writeFile(go, "");
  });
  ASSERT_EQ(lines.back(), "OK cdrecord success") << joined(lines);
  EXPECT_EQ(named, "cdrdao");
  EXPECT_EQ(state, WriterState::kWriting);
  for (int i = 0; i < 2; i++) {
    std::unique_ptr<String> tool(writerStates()[i].stepTool.get());
    EXPECT_STREQ(tool->cstr(), "") << i;
  }
}

TEST_F(CopyJobTest, ACopyThatReadsBackWrongFailsTheJobAndIsRecorded) {
  // A writer whose copies come out damaged behind its back: cdrecord
  // writes, then the disc's data are changed.
  std::string wrapper = dir.file("damaging-cdrecord");
  writeFile(wrapper,
            "#!/bin/sh\n" + cdrecord_ +
                " \"$@\"; r=$?\ncase \"$*\" in *-isosize*)\n"
                "  f=$(" QVL_BIN_DIR
                "/qvl-vdrive disc 2) &&"
                " printf garbage | dd of=\"$f\" bs=1 seek=200000 conv=notrunc 2>/dev/null;;\n"
                "esac\nexit $r\n");
  chmod(wrapper.c_str(), 0755);
  setItems({{"cdrecordSimulationPath", wrapper.c_str()}});
  ASSERT_EQ(vdrive("insert 1 CD-R --from " + image_), 0);
  ASSERT_EQ(vdrive("remove 2"), 0);
  Lines lines = runJob("setVerify\nburnCopy\n", "OK cdrecord", true);
  EXPECT_EQ(lines.back().rfind("ERR error: ", 0), 0u) << lines.back();
  EXPECT_EQ(count(lines, "HINT verifying"), 1);
  EXPECT_EQ(recorded("error:"), 1);
  EXPECT_EQ(recorded("OK"), 0);
  EXPECT_EQ(writerStates()[0].state.load(), WriterState::kFree);
  EXPECT_EQ(writerStates()[1].state.load(), WriterState::kFree);
}

TEST_F(CopyJobTest, BlanksARewritableDiscFastAndAll) {
  setItems({{"ejectOnReservation", "off"}});
  for (const char* mode : {"fast", "all"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(vdrive("insert 1 CD-RW --from " + image_), 0);
    ASSERT_EQ(vdrive("remove 2"), 0);
    Lines lines = runJob(std::string("blank ") + mode + "\n", "OK ", false);
    EXPECT_EQ(lines.back(), "OK cdrecord success");
    EXPECT_EQ(count(lines, "HINT blanking TOC"), 1);
    EXPECT_EQ(count(lines, "HINT percentDone 100.000000"), 1);
    EXPECT_EQ(tray(), "open");  // ejectOnDone
    ASSERT_EQ(vdrive("load 1"), 0);
    std::string toc = dir.file("toc");
    system((cdrecord_ + " dev=0,0,0 -toc >" + toc + " 2>&1").c_str());
    EXPECT_EQ(readFile(toc).find("track:"), std::string::npos) << readFile(toc);
    EXPECT_EQ(writerStates()[0].state.load(), WriterState::kFree);
  }
}

TEST_F(CopyJobTest, BlanksARewritableDVDWithTheDVDTool) {
  setItems({{"ejectOnReservation", "off"}});
  vdrive("create --dvd");
  useWriters({virtualWriter(1, false, spool_), virtualWriter(2, false, spool_),
              virtualWriter(3, true, spool_)});
  ASSERT_EQ(vdrive("insert 3 DVD+RW --from " + image_), 0);
  // Zeros over the start of the disc ("all" would make an empty file system
  // with mkisofs).
  Lines lines = runJob("setMedium DVD+RW\nblank fast\n", "OK cdrecord", false);
  EXPECT_EQ(lines.back(), "OK cdrecord success") << joined(lines);
  EXPECT_EQ(count(lines, "HINT growisofs started"), 1);
  EXPECT_EQ(writerStates()[2].state.load(), WriterState::kFree);
}

}  // namespace
