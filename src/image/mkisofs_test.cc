// SPDX-License-Identifier: GPL-2.0-or-later
#include "image/mkisofs.h"

#include "core/test_support.h"
#include "image/image_test_support.h"
#include "image/mkisofs_line.h"
#include "log/log_test_support.h"

namespace {

using Args = std::vector<std::string>;

// The arguments of a Process after the program.
Args argsOf(const Process& process) {
  Args args;
  for (int i = 1; i < process.getArgc(); i++) args.push_back(process.getArg(i));
  return args;
}

// args with the pair (name, value) inserted before the first of before.
Args with(Args args, const Args& pair, const std::string& before) {
  // When before is missing, find returns the end and the words are appended. Despite its name,
  // pair may hold one word or several.
  auto at = std::find(args.begin(), args.end(), before);
  args.insert(at, pair.begin(), pair.end());
  return args;
}

// args with the value of name replaced by value.
Args withValue(Args args, const std::string& name, const std::string& value) {
  auto at = std::find(args.begin(), args.end(), name);
  // A missing name leaves args as they are, so the comparison then shows the difference. A name
  // found must not be the last word, as its value is taken from the place after it.
  if (at != args.end()) *(at + 1) = value;
  return args;
}

// Compares argument lists without running the tool: options() collects what addMkisofsOptions adds
// for the current server_, and the tests derive the expected list from base_ with the helpers
// above.
class MkisofsOptionsTest : public ImageTest {
 protected:
  Args options(MkisofsTarget target = MkisofsTarget::kDownload) {
    Process process("mkisofs");
    addMkisofsOptions(*server_, session_.c_str(), process, target);
    return argsOf(process);
  }

  // The fixed time makes the texts in base_ predictable: the volume ID shows it to the minute, the
  // publisher to the second.
  ManualClock clock_{utc(2024, 1, 2, 3, 4, 5)};
  // The options of a new connection at that time.
  const Args base_ = {"-disable-deep-relocation",
                      "-joliet",
                      "-full-iso9660-filenames",
                      "-rational-rock",
                      "-verbose",
                      "-gui",
                      "-volid",
                      "2024-01-02 03:04",
                      "-preparer",
                      "QVLserver Pro 2.6.8",
                      "-publisher",
                      "20240102 03:04:05, User: unknown, Org: unknown",
                      "."};
};

// Each case changes a new server with set, and expected turns base_ into the list that must
// result. Whole lists are compared, so an option that is added, lost or moved fails too.
TEST_F(MkisofsOptionsTest, JobOptionsInTheirOrder) {
  const std::string long200(200, 'x');
  struct Case {
    const char* what;
    std::function<void(ImageServer&, BurnOptions&)> set;
    std::function<Args(Args)> expected;
  } cases[] = {
      {"defaults", [](ImageServer&, BurnOptions&) {}, [](Args a) { return a; }},
      {"protocol 2 defaults, HFS with colons in the volume ID",
       [](ImageServer&, BurnOptions& o) {
         // The order matters: reset() runs once the version is set, so that it gives the defaults
         // of protocol 2, and before HFS and the volume ID are set, so that it does not undo them.
         o.protocolVersion = 2;
         o.reset();
         o.HFS = 1;
         o.volumeID.assign("a:b: c");
       },
       [](Args) {
         // Written out in full because the helpers can add or replace words but not remove them:
         // -joliet and -rational-rock are absent here. Each colon of the volume ID becomes '_',
         // and the blank stays.
         return Args{"-disable-deep-relocation",
                     "-hfs",
                     "-full-iso9660-filenames",
                     "-verbose",
                     "-gui",
                     "-volid",
                     "a_b_ c",
                     "-preparer",
                     "QVLserver Pro 2.6.8",
                     "-publisher",
                     "20240102 03:04:05, User: unknown, Org: unknown",
                     "."};
       }},
      {"HFS without a volume ID: the time's colon too",
       [](ImageServer&, BurnOptions& o) { o.HFS = 1; },
       [](Args a) {
         // Only the volume ID loses its colon; the publisher keeps 03:04:05.
         return withValue(with(a, {"-hfs"}, "-joliet"), "-volid", "2024-01-02 03_04");
       }},
      {"a volume ID of 40 characters keeps 32",
       [](ImageServer&, BurnOptions& o) {
         // The 32 characters kept are the ten digits and the letters a to v.
         o.volumeID.assign("0123456789abcdefghijklmnopqrstuvwxyzABCD");
       },
       [](Args a) { return withValue(a, "-volid", "0123456789abcdefghijklmnopqrstuv"); }},
      {"quotes and blanks stay one argument",
       [](ImageServer&, BurnOptions& o) { o.volumeID.assign("\"a b\" 'c' $(d) `e` ;f"); },
       [](Args a) { return withValue(a, "-volid", "\"a b\" 'c' $(d) `e` ;f"); }},
      {"the medium key starts the preparer",
       [](ImageServer&, BurnOptions& o) { o.writeProtection.assign("abc"); },
       [](Args a) { return withValue(a, "-preparer", "Key: abc, QVLserver Pro 2.6.8"); }},
      {"texts of 200 bytes are cut",
       [long200](ImageServer& s, BurnOptions& o) {
         o.volumeID.assign(long200.c_str());
         o.writeProtection.assign(long200.c_str());
         s.setUser(long200.c_str());
       },
       [long200](Args a) {
         // The limits count the whole text with its prefix: "Key: " leaves 123 of 128 bytes for
         // the key, and the date with ", User: " takes 25, which leaves 103 for the user and none
         // for the organization.
         a = withValue(a, "-volid", long200.substr(0, 32));
         a = withValue(a, "-preparer", ("Key: " + long200).substr(0, 128));
         return withValue(a, "-publisher", ("20240102 03:04:05, User: " + long200).substr(0, 128));
       }},
      {"the job's start time, the user and the organization",
       [](ImageServer& s, BurnOptions&) {
         // The job's start time shows in the publisher only; the volume ID keeps the clock's time
         // from base_.
         s.setJobStart(utc(2023, 12, 31, 23, 59, 58));
         s.setUser("u \"x\":y");
         setDirectSetting("organization=Lab: 4 \"b\"\n");
       },
       [](Args a) {
         return withValue(a, "-publisher", "20231231 23:59:58, User: u \"x\":y, Org: Lab: 4 \"b\"");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server for each case, so that no option, user or start time of the case before is
    // carried over.
    server_ = std::make_unique<ImageServer>(serverFd_);
    c.set(*server_, server_->getOptions());
    EXPECT_EQ(options(), c.expected(base_));
    // The organization is a setting outside the server, so a new server does not reset it; the
    // next case expects "unknown" again.
    setDirect("organization=unknown\n");
  }
}

TEST_F(MkisofsOptionsTest, ExtraWordsAndTheDefaultFilesComeFirstAndLast) {
  // Blanks and tabs both separate words, and runs of them make no empty argument: three words
  // result.
  setItems({{"mkisofsArgs", " -a\t-b  c "}});
  // The expected list starts at the second word of base_, because a value set for mkisofsArgs
  // replaces -disable-deep-relocation. The empty value below does so too.
  EXPECT_EQ(options(), with(Args(base_.begin() + 1, base_.end()), {"-a", "-b", "c"}, "-joliet"));
  std::filesystem::create_directories(dir_.file("defaults/x"));
  // The slashes at the end are dropped from the path, which becomes a second source just before
  // ".".
  setItems({{"mkisofsArgs", ""}, {"defaultFilesDir", (dir_.file("defaults") + "//").c_str()}});
  EXPECT_EQ(options(), with(Args(base_.begin() + 1, base_.end()), {dir_.file("defaults")}, "."));
  // A directory that does not exist adds no argument.
  setItems({{"defaultFilesDir", dir_.file("none").c_str()}});
  EXPECT_EQ(options(), Args(base_.begin() + 1, base_.end()));
}

TEST_F(MkisofsOptionsTest, NamesReachTheToolInTheCharsetTheyAreStoredIn) {
  std::string defaults = dir_.file("defaults");
  // One name that is not valid UTF-8 is enough for iso8859-1; the overlong form and the surrogate
  // look like UTF-8 but are not valid. A character beyond U+FFFF is valid, yet it does not fit
  // Joliet's 16-bit characters, so utf-8 is chosen for it only when Joliet is off.
  struct Case {
    const char* what;
    std::string file;  // in the data track, or with "defaults/" in the default files
    bool hfs;
    bool joliet;
    const char* charset;
  } cases[] = {
      {"ASCII", "a.txt", false, true, "utf-8"},
      {"UTF-8", "caf\xC3\xA9/\xD0\x94/\xE6\x97\xA5.txt", false, true, "utf-8"},
      {"Latin-1 of an older session", "dir/caf\xE9.txt", false, true, "iso8859-1"},
      {"an overlong form", "a\xC0\xAF.txt", false, true, "iso8859-1"},
      {"a surrogate", "a\xED\xA0\x80.txt", false, true, "iso8859-1"},
      {"HFS takes no UTF-8", "caf\xC3\xA9.txt", true, true, "iso8859-1"},
      {"Latin-1 in the default files", "defaults/caf\xE9", false, true, "iso8859-1"},
      {"beyond U+FFFF with Joliet", "d/\xF0\x9F\x98\x80.txt", false, true, "iso8859-1"},
      {"beyond U+FFFF without Joliet", "d/\xF0\x9F\x98\x80.txt", false, false, "utf-8"},
  };
  setItems({{"defaultFilesDir", defaults.c_str()}});
  // The option is passed only when the tool is recorded as accepting it; the end of the test
  // checks the other state.
  Config::get()->getToolVersions().setMkisofsInputCharset(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both trees are emptied, since a Latin-1 name left by an earlier case would decide the
    // charset of the next one.
    std::filesystem::remove_all(track());
    std::filesystem::remove_all(defaults);
    std::filesystem::create_directories(defaults);
    // rfind from position 0 finds the text only at the start, so this is a prefix test.
    bool inDefaults = c.file.rfind("defaults/", 0) == 0;
    std::string file = inDefaults ? dir_.file(c.file) : track() + "/" + c.file;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    putFile(file, "x");
    // Set in every case, because all of them share one server and its options.
    server_->getOptions().HFS = c.hfs ? 1 : 0;
    server_->getOptions().joliet = c.joliet ? 1 : 0;
    Args args = options();
    // Before the words of mkisofsArgs, which may name another.
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(Args(args.begin(), args.begin() + 3),
              (Args{"-input-charset", c.charset, "-disable-deep-relocation"}));
  }
  Config::get()->getToolVersions().setMkisofsInputCharset(false);
  EXPECT_EQ(options()[0], "-disable-deep-relocation");
}

TEST_F(MkisofsOptionsTest, BootImageEmulationBySize) {
  struct Case {
    long long size;  // -1: no file
    // Null stands for no further option: the first three sizes are those of floppy images (1200,
    // 1440 and 2880 × 1024 bytes), which mkisofs emulates by default. One byte more than 1474560
    // already means no emulation, and hard disk emulation begins at exactly 10 × 1024 × 1024
    // bytes.
    const char* emulation;
  } cases[] = {{1228800, nullptr},
               {1474560, nullptr},
               {2949120, nullptr},
               {1474561, "-no-emul-boot"},
               {2048, "-no-emul-boot"},
               {10485759, "-no-emul-boot"},
               {10485760, "-hard-disk-boot"},
               {20000000, "-hard-disk-boot"},
               {-1, "-no-emul-boot"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string image = track() + "/boot/boot.img";
    // Without this the case of size -1 would find the image of the case before it.
    std::filesystem::remove(image);
    if (c.size >= 0) {
      putFile(image, "");
      // Extends the empty file to the size wanted without writing its contents; the choice depends
      // on the size alone.
      ASSERT_EQ(truncate(image.c_str(), c.size), 0);
    }
    server_->getOptions().bootImage.assign("boot/boot.img");
    Args boot = {"-eltorito-boot", "boot/boot.img"};
    if (c.emulation != nullptr) boot.push_back(c.emulation);
    EXPECT_EQ(options(), with(base_, boot, "-joliet"));
  }
}

TEST_F(MkisofsOptionsTest, TheWriterGivesImageFileAndPreviousSession) {
  // Must come before holdWriter: the writer's options need a writer, while those of the download
  // do not.
  EXPECT_EQ(exceptionMessage([&] { options(MkisofsTarget::kWriter); }),
            "Internal error: Has no writer");
  holdWriter("CD-R");
  // A reference into the writer's state, so the changes made below are what options() sees.
  DiscInfo& disc = writerStates()[0].disc;
  disc.lastSessionStart = 0;
  disc.nextWritable = 11702;
  Args image = {"-o", dir_.file("cdimage0.iso")};
  // -C carries the two figures set above, the last session's start and the next writable sector.
  // -M names the device from which the previous session is imported, so the cases that import
  // nothing keep -C and lose only -M.
  Args previous = {"-C", "0,11702", "-M", "0,0,0"};
  struct Case {
    const char* what;
    const char* medium;
    const char* direct;
    std::function<void(BurnOptions&)> set;
    Args expected;
  } cases[] = {
      {"on the fly, second session", "CD-R", "imageOnTheFly=on\n", [](BurnOptions&) {},
       with(base_, previous, ".")},
      {"image file", "CD-R", "imageOnTheFly=off\n", [](BurnOptions&) {},
       with(with(base_, image, "-volid"), previous, ".")},
      {"CD-RW counts as CD-R", "CD-RW", "imageOnTheFly=off\n", [](BurnOptions&) {},
       with(with(base_, image, "-volid"), previous, ".")},
      {"hidden contents: no import", "CD-R", "imageOnTheFly=on\n",
       [](BurnOptions& o) { o.hideContents = 1; }, with(base_, {"-C", "0,11702"}, ".")},
      {"blanked first: no import", "CD-R", "imageOnTheFly=on\n",
       [](BurnOptions& o) { o.blankTOC = 1; }, with(base_, {"-C", "0,11702"}, ".")},
      {"a DVD", "DVD+RW", "imageOnTheFly=off\n", [](BurnOptions&) {}, base_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setDirect(c.direct);
    disc.mediumType.set(c.medium);
    // The server is shared by the cases, so hideContents or blankTOC of one must not reach the
    // next.
    server_->getOptions().reset();
    c.set(server_->getOptions());
    EXPECT_EQ(options(MkisofsTarget::kWriter), c.expected);
    // The download never writes a file nor imports a session.
    EXPECT_EQ(options(MkisofsTarget::kDownload), base_);
  }
  // An empty disc: no previous session.
  disc.mediumType.set("CD-R");
  // lastSessionStart was 0 in the cases above as well, so it is the 0 here that makes -C and -M
  // disappear.
  disc.nextWritable = 0;
  setDirect("imageOnTheFly=on\n");
  EXPECT_EQ(options(MkisofsTarget::kWriter), base_);
}

TEST_F(MkisofsOptionsTest, ErrorsAreSeparatedForTheDownloadAndOnTheFlyToCDR) {
  struct Case {
    const char* medium;  // null: the download
    const char* direct;
    bool separated;
  } cases[] = {{nullptr, "imageOnTheFly=off\n", true},
               {"CD-R", "imageOnTheFly=on\n", true},
               {"CD-R", "imageOnTheFly=off\n", false},
               {"DVD-R", "imageOnTheFly=on\n", false}};
  holdWriter();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.medium ? c.medium : "download") + " " + c.direct);
    setDirect(c.direct);
    // The download case has a CD-R in the writer and imageOnTheFly off, which gives false for the
    // writer; its true therefore comes from the target.
    writerStates()[0].disc.mediumType.set(c.medium ? c.medium : "CD-R");
    Process process(Config::get()->getToolPath("mkisofs").cstr());
    // Makes the tool print the image size instead of writing an image, so the run is short and its
    // output small.
    process.addArg("-print-size");
    MkisofsTarget target = c.medium ? MkisofsTarget::kWriter : MkisofsTarget::kDownload;
    EXPECT_EQ(startMkisofs(*server_, session_.c_str(), process, target), c.separated);
    // Output must arrive through readLine whether or not the errors are separated. Reading to its
    // end comes before the result is asked for.
    int lines = 0;
    while (process.readLine(10) != nullptr) lines++;
    EXPECT_GT(lines, 0);
    EXPECT_EQ(process.getResult(), 0);
    // It ran in the data track, with the options above.
    EXPECT_EQ(lastArgs().back(), ".");
  }
  // The per-process log files of the connection are numbered from 001.
  std::unique_ptr<String> next(server_->toolLogFileName());
  // The four runs above took 001 to 004.
  EXPECT_TRUE(next->endsWith(".005")) << next->cstr();
}

// A cut inside a character moves back to its start: four bytes of "a" and a 4-byte character leave
// just "a". Text that is not UTF-8 is cut at the limit itself, so a row of continuation bytes does
// not shrink to nothing.
TEST(MkisofsTextTest, CutsKeepWholeUtf8Characters) {
  struct Case {
    std::string text;
    int bytes;
    std::string cut;
  } cases[] = {
      {"abcdef", 4, "abcd"},
      {"abc", 4, "abc"},
      {"ab\xc3\xa9z", 3, "ab"},                     // é split
      {"ab\xc3\xa9z", 4, "ab\xc3\xa9"},             // é whole
      {"a\xe2\x82\xac", 3, "a"},                    // € split after two bytes
      {"a\xf0\x9f\x98\x80", 4, "a"},                // 4-byte sequence split
      {"\xa9\xa9\xa9\xa9\xa9", 3, "\xa9\xa9\xa9"},  // not UTF-8: cut as bytes
      {"\xe9t\xe9", 2, "\xe9t"},                    // Latin-1
  };
  for (const Case& c : cases) EXPECT_EQ(cutText(c.text, c.bytes), c.cut) << c.text;
}

// A figure counts only at the start of the line, so "Start Block 34" gives nothing, and neither
// does a bare "6531" with nothing after it. The number too large for a long must leave the
// defaults, not a clamped value.
TEST(MkisofsLineTest, FiguresOfTheToolsLines) {
  struct Case {
    const char* line;
    int sectors;
    long extents;
    long kbytes;
    bool hasPercent;
    double percent;
  } cases[] = {
      {"Total extents scheduled to be written = 6531", 6531, -1, -1, false, 0},
      {" 14.89% done, estimate finish Mon Dec 21 01:34:03 2026", -1, -1, -1, true, 14.89},
      {" 12.34% done", -1, -1, -1, true, 12.34},
      {"3406 extents written (6 MB)", -1, 3406, 6812, false, 0},
      {"  512 kB", -1, -1, 1024, false, 0},
      {"6531", -1, -1, -1, false, 0},
      {"Scanning .", -1, -1, -1, false, 0},
      {"", -1, -1, -1, false, 0},
      {"99999999999999999999999 extents written", -1, -1, -1, false, 0},
      {"Writing:   The File(s)                             Start Block 34", -1, -1, -1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    MkisofsLine parsed = parseMkisofsLine(c.line);
    EXPECT_EQ(parsed.imageSectors, c.sectors);
    EXPECT_EQ(parsed.extentsWritten, c.extents);
    EXPECT_EQ(parsed.kbytes, c.kbytes);
    EXPECT_EQ(parsed.hasPercent, c.hasPercent);
    EXPECT_DOUBLE_EQ(parsed.percent, c.percent);
  }
}

}  // namespace
