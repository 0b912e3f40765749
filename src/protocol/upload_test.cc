// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "protocol/file_commands_test_support.h"

namespace {

namespace fs = std::filesystem;

// Drives the upload commands as a client does: the tests send raw command lines, with file bytes
// directly behind the line that announces them, then compare the replies and the files on disk.
// Tables of cases go through inSession, which logs in anew for every case; tests that must act
// between two commands, or come from the local machine, hold a connection of their own. Where time
// matters, a replaced Env makes waits pass at once. The cases reuse the session name s, so a new
// session has to start without the files of the last one.
class UploadTest : public FileCommandsFixture {
 protected:
  void SetUp() override {
    FileCommandsFixture::SetUp();
    writeFile(dir.file("export/a.txt"), "export");
    fs::create_directory(dir.file("export/d"));
    // The link leads to the directory above export, so escape/secret names a file that really
    // exists. A refusal of it therefore comes from the link and not from a missing file.
    fs::create_directory_symlink(dir.path(), dir.file("export/escape"));
    writeFile(dir.file("secret"), "secret");
  }
  // The replies to lines in a new session s of bob's.
  Lines inSession(const std::string& lines) {
    Lines replies = asBob("newSession s\n" + lines);
    // The first reply belongs to newSession and is dropped. If the session was not opened, the
    // whole list is returned, so that the caller's comparison fails and shows the reason.
    if (replies.empty() || replies[0] != "OK ") return replies;
    return Lines(replies.begin() + 1, replies.end());
  }
};

const std::string kDots = "ERR file name contains /../";
const std::string kLink = "ERR file name contains link";

TEST_F(UploadTest, NoPathOrLinkPayloadLeavesTheSessionOrTheExportDirectory) {
  std::string name4096(4096, 'n');
  std::string component300(300, 'c');
  const struct {
    const char* name;
    // The words of putFile are name, byte count, mode and time; the bytes follow the newline with
    // no separator, so the next command starts right behind "abc". This is a std::string because
    // one case has a NUL in its line and needs its length of 27 given.
    std::string lines;
    Lines replies;
    const char* stored;  // below the data track, "" for nothing to look at
  } cases[] = {
      {"..", "putFile .. 3 644 0\nabc", {kDots}, ""},
      {"a/../../b", "putFile a/../../b 3 644 0\nabc", {kDots}, ""},
      {"a/..", "putFile a/.. 3 644 0\nabc", {kDots}, ""},
      {"encoded dots", "putFile %2E%2E/%2E%2E/secret 3 644 0\nabc", {kDots}, ""},
      {"encoded slash", "putFile x%2F..%2F..%2Fz 3 644 0\nabc", {kDots}, ""},
      {"absolute", "putFile /etc/evil 3 644 0\nabc", {"OK file stored"}, "etc/evil"},
      {"double slashes", "putFile //a//b 3 644 0\nabc", {"OK file stored"}, "a/b"},
      {"two dots inside a name", "putFile a..b 3 644 0\nabc", {"OK file stored"}, "a..b"},
      {"three dots", "putFile ... 3 644 0\nabc", {"OK file stored"}, "..."},
      {"encoded NUL", "putFile x%00%2F..%2Fz 3 644 0\nabc", {kDots}, ""},
      {"encoded NUL inside a name", "putFile x%00y 3 644 0\nabc", {"OK file stored"}, "x_y"},
      {"NUL in the line",
       std::string("putFile n\0/../../z 0 644 0\n", 27),
       {"ERR error in command"},
       ""},
      {"4096-byte name", "putFile " + name4096 + " 0 644 0\n", {"ERR error in command"}, ""},
      {"300-byte component",
       "putFile " + component300 + " 3 644 0\nabc",
       {"ERR cannot open file"},
       ""},
      {"mkdir ..", "mkdir a/../.. 755 0\n", {kDots}, ""},
      {"putFileStart ..", "putFileStart ../x\n", {kDots}, ""},
      {"putDummy ..", "putDummy ../x 100 644 0 " + std::string(30, 't') + "\n", {kDots}, ""},
      {"remove ..", "remove ../../secret\n", {kDots}, ""},
      {"link out of the session",
       "linkFile a.txt lnk\nputFile lnk/x 3 644 0\nabcputFile lnk 3 644 0\nabcmkdir lnk/d 755 0\n",
       {"OK file linked", kLink, kLink, kLink},
       ""},
      {"a linked directory",
       "linkFile d dl\nputFile dl/x 3 644 0\nabcremove dl\n",
       {"OK file linked", kLink, "OK file removed"},
       ""},
      {"linkFile source ..", "linkFile ../secret x\n", {kDots}, ""},
      {"linkFile name ..", "linkFile a.txt ../../x\n", {kDots}, ""},
      {"linkFile absolute source",
       "linkFile /etc/passwd x\n",
       {"ERR The file /etc/passwd does not exist on the server"},
       ""},
      {"export link out",
       "linkFile escape/secret x\n",
       {"ERR The file escape/secret does not exist on the server"},
       ""},
      {"export link out, md5",
       "linkFile escape x md5\n",
       {"ERR The file escape does not exist on the server"},
       ""},
      {"linkTrack ..", "linkTrack ../x.wav wav\n", {kDots}, ""},
      {"linkTrack out",
       "linkTrack escape/secret wav\n",
       {"ERR Track escape/secret does not exist on the server"},
       ""},
      {"list ..", "list ..\nlist escape\n", {"ERR not a directory", "ERR not a directory"}, ""},
      {"stat ..",
       "stat ../secret\nstat escape/secret\n",
       {"ERR does not exist", "ERR does not exist"},
       ""},
  };
  // Taken once before the first case, so anything a case leaves outside the spool shows in that
  // case's comparison.
  std::set<std::string> outside = outsideTheSpool();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The noop proves that the connection is still in step. Had a refused putFile left its 3 bytes
    // unread, the server would see the line "abcnoop" and the last reply would not be "OK ".
    Lines replies = inSession(c.lines + "noop\n");
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back(), "OK ");
    Lines finals;
    // The bound i + 1 leaves out the reply to noop, and hints are passed over, since they may come
    // before a final reply. Collecting ends at the number of replies the case expects.
    for (size_t i = 0; i + 1 < replies.size() && finals.size() < c.replies.size(); i++) {
      if (replies[i].rfind("HINT", 0) != 0) finals.push_back(replies[i]);
    }
    EXPECT_EQ(finals, c.replies);
    if (*c.stored != '\0') {
      // A leading slash does not leave the track: /etc/evil is found at track001/etc/evil and
      // //a//b at track001/a/b. An encoded NUL inside a name is stored as an underscore.
      EXPECT_EQ(readFile(bobs("s", std::string("track001/") + c.stored)), "abc");
    }
    EXPECT_EQ(outsideTheSpool(), outside);
    // The content is compared too, because a file can be overwritten without a new name appearing.
    EXPECT_EQ(readFile(dir.file("secret")), "secret");
  }
  // Some cases write to or remove links that point at these two. Removing dl must take away the
  // link and leave the directory export/d behind it.
  EXPECT_TRUE(fs::exists(dir.file("export/a.txt")));
  EXPECT_TRUE(fs::is_directory(dir.file("export/d")));
}

TEST_F(UploadTest, ALinkSwappedInDuringAnUploadIsNeverWrittenThrough) {
  TestConnection connection;
  ASSERT_EQ(connection.greeting(), "OK connected");
  TestClient& client = connection.client();
  client.send(kLogin + "newSession s\nputFileStart a/b\n");
  // Two replies to the login, one to newSession and one to putFileStart. After the fourth the file
  // a/b is open, so the rename below cannot come before it.
  for (int i = 0; i < 4; i++) client.readReply();
  // Someone replaces the directory of the open file with a link out.
  fs::rename(bobs("s", "track001/a"), dir.file("moved"));
  fs::create_directory_symlink(dir.file("export"), bobs("s", "track001/a"));
  // The first two commands go on with the file that is already open; putFile a/c has to walk the
  // path again and so meets the new link.
  client.send("putFileContinue 3\nabcputFileEnd 644 0\nputFile a/c 3 644 0\nabc");
  EXPECT_EQ(client.readReply().back(), "OK file continued");
  EXPECT_EQ(client.readReply().back(), "OK file closed");
  EXPECT_EQ(client.readReply().back(), kLink);
  EXPECT_FALSE(fs::exists(dir.file("export/b")));
  EXPECT_FALSE(fs::exists(dir.file("export/c")));
  // A rename moves the directory and leaves the open file as it is, so the bytes arrive in b at
  // its new place.
  EXPECT_EQ(readFile(dir.file("moved/b")), "abc");
}

// A refused command must still consume the bytes it announced. In the cases with size 5, the first
// "noop" and its newline are exactly those 5 bytes, so a single "OK " follows the error; two would
// mean that file data was run as commands.
TEST_F(UploadTest, AnnouncedByteCountsAreKeptWhateverTheClientSends) {
  const struct {
    const char* name;
    // With 3 bytes announced and "abcdefnoop" sent, "abc" is stored and "defnoop" is read as a
    // command, which is unknown. With too few bytes, the end of the input ends the upload with an
    // error.
    std::string lines;
    // 4294967299 is 2^32 + 3: cut to 32 bits it would be 3, match the three bytes sent and be
    // stored. The 20-digit size does not fit 64 bits, so there is no count to skip by and the noop
    // behind it is answered.
    Lines replies;
  } cases[] = {
      {"more bytes than announced: the rest is the next line",
       "putFile a 3 644 0\nabcdefnoop\nnoop\n",
       {"OK file stored", "ERR unknown command", "OK "}},
      {"fewer bytes than announced", "putFile a 10 644 0\nabc", {"ERR unexpected end of inStream"}},
      {"putFileContinue short",
       "putFileStart a\nputFileContinue 10\nab",
       {"OK file created", "ERR unexpected end of inStream"}},
      {"a refused name", "putFile ../a 5 644 0\nnoop\nnoop\n", {kDots, "OK "}},
      {"a wrong mode", "putFile a 5 9 0\nnoop\nnoop\n", {"ERR error in command", "OK "}},
      {"a wrong time", "putFile a 5 644 0x1\nnoop\nnoop\n", {"ERR error in command", "OK "}},
      {"too many words", "putFile a 5 644 0 x\nnoop\nnoop\n", {"ERR error in command", "OK "}},
      {"no open file", "putFileContinue 5\nnoop\nnoop\n", {"ERR no open file", "OK "}},
      {"a track switched off", "putTrack mp3 5\nnoop\nnoop\n", {"ERR no MP3 decoding", "OK "}},
      {"no session",
       "closeSession\nputFile a 5 644 0\nnoop\nnoop\n",
       {"OK ", "ERR no open session", "OK "}},
      {"a size beyond 32 bits", "putFile a 4294967299 644 0\nabc", {"ERR session to big"}},
      {"a size beyond 64 bits",
       "putFile a 99999999999999999999 644 0\nnoop\n",
       {"ERR error in command", "OK "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inSession(c.lines), c.replies);
  }
}

// An Env whose waits, once fastForward is set, return at once and
// stand for their whole time on the monotonic clock: a silence of half an
// hour passes at once.
class FastForwardClock : public Env {
 public:
  // Env::set hands back the Env that was in place, and the destructor puts it back. The object
  // must therefore outlive whatever still waits through it.
  FastForwardClock() : previous_(Env::set(this)) {}
  ~FastForwardClock() override { Env::set(previous_); }
  int64_t monotonicMillis() override { return Env::monotonicMillis() + ahead_.load(); }
  // The descriptors are really polled, but with no waiting. If nothing is ready, the clock moves
  // on by the timeout: a silent wait of 1000 ms returns at once and counts as one second. If data
  // is ready, no time passes. Timeouts of zero or below go to the real poll unchanged.
  int poll(struct pollfd* fds, int count, int timeoutMs) override {
    if (!fastForward.load() || timeoutMs <= 0) return Env::poll(fds, count, timeoutMs);
    int r = Env::poll(fds, count, 0);
    if (r == 0) ahead_ += timeoutMs;
    return r;
  }
  // Atomic, because the test sets it while the connection may be polling.
  std::atomic<bool> fastForward{false};

 private:
  Env* previous_;
  std::atomic<int64_t> ahead_{0};
};

// A client that announces file data and then stays silent is let go under
// the rule for idle clients: the upload fails like a short one (the cut
// file is removed), the connection closes and the session's slot is free
// again.
TEST_F(UploadTest, AStalledUploadEndsAfterTheIdleTimeout) {
  // Declared outside the block below, so that it is still installed when the connection is
  // destroyed.
  FastForwardClock clock;
  {
    TestConnection connection;
    EXPECT_EQ(connection.greeting(), "OK connected");
    connection.client().send(kLogin + "newSession s\n");
    EXPECT_EQ(connection.client().readReply(), Lines{"OK "});
    EXPECT_EQ(connection.client().readReply(), Lines{"OK LOGIN completed"});
    EXPECT_EQ(connection.client().readReply(), Lines{"OK "});
    // Shows that the session does hold a slot, which gives the count of 0 at the end its meaning.
    EXPECT_EQ(Store::get()->getOpenSessions(), 1);
    // Everything is sent before the clock runs fast: only the data read can
    // find the client silent.
    connection.client().send("putFile f 100 644 0\nabc");
    clock.fastForward = true;
    // 3 of the 100 announced bytes have come. The error is the whole rest of the stream, so the
    // connection was closed behind it.
    EXPECT_EQ(connection.client().readAll(), Lines{"ERR unexpected end of inStream"});
    connection.join();
  }
  EXPECT_FALSE(std::filesystem::exists(bobs("s", "track001/f")));
  EXPECT_EQ(Store::get()->getOpenSessions(), 0);
  std::string log = readFile(dir.file("log"));
  // A client that hangs up gets the same error text; the log line is what shows that the silence
  // ended this upload.
  EXPECT_NE(log.find(" L2 no data for 30 minutes: connection closed\n"), std::string::npos) << log;
}

// An Env whose sleeps return at once; while burnsLeft > 0 each sleep
// counts one down.
class QuickSleep : public Env {
 public:
  QuickSleep() : previous_(Env::set(this)) {}
  ~QuickSleep() override { Env::set(previous_); }
  // The countdown is what lets a paused upload finish: secondWriterBurning reports a writer until
  // the sleeps have used it up.
  void sleepMillis(int) override {
    if (burnsLeft > 0) burnsLeft--;
  }
  std::atomic<int> burnsLeft{0};

 private:
  Env* previous_;
};

// The probe is a plain function without arguments, so it reaches the counter through this pointer.
// It must be set before the probe is installed.
QuickSleep* g_quick = nullptr;
// The second writer burns while burnsLeft lasts.
int secondWriterBurning() { return g_quick->burnsLeft > 0 ? 1 : -1; }

// An upload that waits for a writer tells its client which one, so that the
// client can show why nothing moves; with the pause switched off it does
// not wait.
TEST_F(UploadTest, APausedUploadNamesTheWriterItWaitsFor) {
  WriterInfo first, second;
  first.description.assign("First drive");
  second.description.assign("Second drive");
  Config::get()->getWriters().publish({first, second}, 16, false, "");
  QuickSleep sleep;
  g_quick = &sleep;
  Store::setBurningProbe(&secondWriterBurning);
  for (const char* item : {"on", "off"}) {
    SCOPED_TRACE(item);
    Config::get()->setFileValue("pauseUploadsWhileWriting", item);
    Config::get()->activateFileValues();
    // Set again on every pass, since the pass with the pause on uses it up.
    sleep.burnsLeft = 2;
    // The probe's index 1 is shown as writer 2, counted from one, with the description published
    // for it. The hint comes once per wait, although the wait takes two sleeps.
    Lines paused = {"HINT upload paused: writer 2 (Second drive) is writing a disc",
                    "OK file stored"};
    EXPECT_EQ(inSession("putFile f 3 644 0\nabc"),
              strcmp(item, "on") == 0 ? paused : Lines{"OK file stored"});
    // Switched on, the upload slept until the writer was done; switched off, the untouched 2
    // proves that it never slept.
    EXPECT_EQ(sleep.burnsLeft, strcmp(item, "on") == 0 ? 0 : 2);
    EXPECT_EQ(readFile(bobs("s", "track001/f")), "abc");
  }
  // The probe reads g_quick, which points at a local of this test, so it has to be gone before the
  // test returns.
  Store::setBurningProbe(nullptr);
  Config::get()->getWriters().clear();
}

// The size covers the text and what is put around it. For 30 characters 49 is refused and 50
// accepted; the header then takes 42 bytes: 10 for "///... 50 ", 30 for the text and 2 for the end
// mark.
TEST_F(UploadTest, DummyFilesHaveTheirSizeAndBeginWithTheirText) {
  const std::string text30 = "Placeholder_for_the_real_data.";
  // Each %01 is one character but three bytes in the file, so the 26 characters take 40 bytes
  // there and the header 52. That is too long for a size of 50 and fits into 60.
  const std::string controls = "%01%01%01%01%01%01%01" + std::string(19, 'x');  // 26 characters
  const struct {
    std::string args;
    std::string reply;
    const char* header;  // the text as the file shows it; null: no file
  } cases[] = {
      {"40 644 0 " + text30, "ERR error in command", nullptr},
      {"49 644 0 " + text30, "ERR error in command", nullptr},
      {"50 644 0 " + text30, "OK dummy created", "///... 50 Placeholder_for_the_real_data. *"},
      {"200000 600 86400 " + text30, "OK dummy created",
       "///... 200000 Placeholder_for_the_real_data. *"},
      {"2000 644 0 " + std::string(990, 'x'), "OK dummy created", nullptr},
      // Encoded, the text would make the file longer than its size.
      {"50 644 0 " + controls, "ERR error in command", nullptr},
      {"60 644 0 " + controls, "OK dummy created",
       "///... 60 %01%01%01%01%01%01%01xxxxxxxxxxxxxxxxxxx *"},
      {"50 644 0", "ERR error in command", nullptr},
      {"-50 644 0 " + text30, "ERR error in command", nullptr},
      // Larger than a session may hold: refused before a byte is written.
      {"1000000000000 644 0 " + text30, "ERR session to big", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.substr(0, 30));
    EXPECT_EQ(inSession("putDummy dummy " + c.args + "\n"), Lines{c.reply});
    std::string file = bobs("s", "track001/dummy");
    if (c.reply[0] == 'E') {
      // Rows that are refused come after rows that were accepted, so this also needs newSession to
      // start with an empty track.
      EXPECT_FALSE(fs::exists(file));
      continue;
    }
    std::string content = readFile(file);
    EXPECT_EQ(std::to_string(content.size()), c.args.substr(0, c.args.find(' ')));
    // The row with 990 characters does create a file but gives no header, so its size is all that
    // is compared.
    if (c.header == nullptr) continue;
    std::string header = c.header;
    EXPECT_EQ(content.substr(0, header.size()), header);
    // Behind the header the file must be NUL bytes to its end.
    EXPECT_EQ(content.find_first_not_of('\0', header.size()), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The blanks around 600 make the search match the mode word.
    EXPECT_EQ(st.st_mode & 0777, c.args.find(" 600 ") != std::string::npos ? 0600u : 0644u);
  }
}

// Uploads content in pieces of putFileContinue over loopback with the
// local path given; returns the final replies.
// beforeEnd, when set, runs before putFileEnd.
Lines uploadLocally(LoopbackConnection& c, const std::string& local, const std::string& content,
                    size_t piece, const std::function<void()>& beforeEnd = nullptr) {
  Lines replies;
  replies.push_back(c.finalReplyTo("putFileStart up " + local + "\n"));
  // The last piece may be shorter: 5000000 bytes in pieces of 700000 make seven full ones and one
  // of 100000. Empty content sends no putFileContinue at all. A piece of 0 would never end the
  // loop.
  for (size_t at = 0; at < content.size(); at += piece) {
    std::string part = content.substr(at, piece);
    replies.push_back(
        c.finalReplyTo("putFileContinue " + std::to_string(part.size()) + "\n" + part));
  }
  if (beforeEnd) beforeEnd();
  replies.push_back(c.finalReplyTo("putFileEnd 644 0\n"));
  return replies;
}

// The table pins down when the local file replaces the sent bytes. A file others may read is taken
// once its first MiB has matched, or at the end if it is shorter and matched whole. A file others
// may not read must match from start to end. In the remaining cases the session keeps what was
// sent.
TEST_F(UploadTest, ALocalClientsCopyOfALocalFileIsTakenFromTheFileThatWasCompared) {
  // Others can reach a 0644 file only if they may also pass through its directory; without this
  // the cases that expect a link would not hold.
  fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::group_exec,
                  fs::perm_options::add);
  std::string big(5 * 1000 * 1000, '\0');
  // The term i / 977 shifts the pattern every 977 bytes. Without it the bytes would repeat every
  // 256, and a comparison at a wrong offset could still match.
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 31 + i / 977);
  std::string changed = big;
  // One bit at 2 MiB, the first byte of the third piece when pieces are 1 MiB, so the file has
  // been linked before the difference arrives.
  changed[2 * 1048576] ^= 1;
  const std::string kFile = dir.file("local.bin");
  const std::string kMine = dir.file("mine.bin");
  writeFile(kFile, big);
  writeFile(kMine, big);
  chmod(kFile.c_str(), 0644);
  chmod(kMine.c_str(), 0600);
  const std::string kLinked = "OK file linked", kContinued = "OK file continued";
  const struct {
    const char* name;
    std::string local;
    std::string content;
    size_t piece;
    // One reply per piece, then the one to putFileEnd. With pieces of 700000 the first stays below
    // 1048576 and is "continued"; the second brings the total to 1400000, and from there on the
    // reply is "linked".
    Lines replies;   // after "OK file created"
    bool fromLocal;  // the session holds the local file, else what was sent
  } cases[] = {
      {"5 MB, linked once 1 MiB matched",
       kFile,
       big,
       700000,
       {kContinued, kLinked, kLinked, kLinked, kLinked, kLinked, kLinked, kLinked,
        "OK file closed"},
       true},
      {"a difference after the first MiB is too late",
       kFile,
       changed,
       1048576,
       {kLinked, kLinked, kLinked, kLinked, kLinked, "OK file closed"},
       true},
      {"a difference in the first MiB",
       kFile,
       changed.substr(0, 2000).replace(10, 1, "?"),
       1000,
       {kContinued, kContinued, "OK file closed"},
       false},
      {"100 bytes, linked at the end",
       dir.file("small.bin"),
       big.substr(0, 100),
       60,
       {kContinued, kContinued, "OK file closed"},
       true},
      {"only the start of the local file",
       kFile,
       big.substr(0, 100),
       60,
       {kContinued, kContinued, "OK file closed"},
       false},
      {"the start of a file others may not read",
       kMine,
       big.substr(0, 100),
       100,
       {kContinued, "OK file closed"},
       false},
      {"the first MiB of a file others may not read is not enough",
       kMine,
       big,
       1048576,
       {kContinued, kContinued, kContinued, kContinued, kContinued, "OK file closed"},
       false},
      {"a file others may not read, sent whole",
       dir.file("mine-small.bin"),
       big.substr(0, 100),
       60,
       {kContinued, kContinued, "OK file closed"},
       true},
      {"nothing sent of a file others may not read", kMine, "", 1, {"OK file closed"}, false},
      {"nothing sent of a file others may read", kFile, "", 1, {"OK file closed"}, false},
      {"nothing sent of an empty file", dir.file("empty.bin"), "", 1, {"OK file closed"}, false},
      {"a missing file",
       dir.file("none"),
       big.substr(0, 100),
       100,
       {kContinued, "OK file closed"},
       false},
  };
  writeFile(dir.file("small.bin"), big.substr(0, 100));
  chmod(dir.file("small.bin").c_str(), 0644);
  writeFile(dir.file("mine-small.bin"), big.substr(0, 100));
  chmod(dir.file("mine-small.bin").c_str(), 0600);
  writeFile(dir.file("empty.bin"), "");
  chmod(dir.file("empty.bin").c_str(), 0644);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackConnection connection;
    ASSERT_EQ(connection.client().readReply().back(), "OK connected");
    ASSERT_EQ(connection.finalReplyTo(kLogin), "OK ");
    // The login sends two replies. Left unread, the second would be taken for the answer to
    // newSession and shift those that follow.
    ASSERT_EQ(connection.client().readReply().back(), "OK LOGIN completed");
    ASSERT_EQ(connection.finalReplyTo("newSession s\n"), "OK ");
    Lines replies = uploadLocally(connection, c.local, c.content, c.piece);
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies[0], "OK file created");
    EXPECT_EQ(Lines(replies.begin() + 1, replies.end()), c.replies);
    std::string stored = bobs("s", "track001/up");
    // Must be read before the local path is swapped below. In the row with the changed byte the
    // two choices differ, so the stored file has to show the local one's byte.
    std::string expected = c.fromLocal ? readFile(c.local) : c.content;
    // The session holds a file of its own: the local path turned into a
    // link to a secret afterwards changes nothing in it.
    std::string kept = c.local + ".kept";
    if (fs::exists(c.local)) {
      fs::rename(c.local, kept);
      fs::create_symlink(dir.file("secret"), c.local);
    }
    EXPECT_FALSE(fs::is_symlink(stored));
    EXPECT_EQ(readFile(stored), expected);
    // Puts the real file back, because later rows use the same paths. The remove takes away the
    // link and not the secret it points at.
    if (fs::exists(kept)) {
      fs::remove(c.local);
      fs::rename(kept, c.local);
    }
  }
  // A link swapped in under the local path before the end is not followed:
  // the session gets a copy of what was sent.
  for (const std::string& swapped : {dir.file("small.bin"), dir.file("d2")}) {
    SCOPED_TRACE(swapped);
    fs::create_directory(dir.file("d"));
    fs::permissions(dir.file("d"), fs::perms::others_exec, fs::perm_options::add);
    writeFile(dir.file("d/small.bin"), big.substr(0, 100));
    chmod(dir.file("d/small.bin").c_str(), 0644);
    // If the swapped directory were followed, the session would hold "other" instead of the 100
    // bytes sent.
    writeFile(dir.file("d2/small.bin"), "other");
    LoopbackConnection connection;
    ASSERT_EQ(connection.client().readReply().back(), "OK connected");
    ASSERT_EQ(connection.finalReplyTo(kLogin), "OK ");
    ASSERT_EQ(connection.client().readReply().back(), "OK LOGIN completed");
    ASSERT_EQ(connection.finalReplyTo("newSession s\n"), "OK ");
    // The callback runs after the 100 bytes have matched and before putFileEnd, the moment at
    // which a file this short would be taken from the local path.
    Lines replies =
        uploadLocally(connection, dir.file("d/small.bin"), big.substr(0, 100), 100, [&] {
          if (swapped == dir.file("d2")) {
            // The directory above it becomes a link.
            fs::rename(dir.file("d"), dir.file("d-old"));
            fs::create_directory_symlink(dir.file("d2"), dir.file("d"));
          } else {
            fs::remove(dir.file("d/small.bin"));
            fs::create_symlink(dir.file("secret"), dir.file("d/small.bin"));
          }
        });
    // The replies are the same as for a file that is taken at the end, so the stored content has
    // to tell the two apart.
    EXPECT_EQ(replies, (Lines{"OK file created", kContinued, "OK file closed"}));
    std::string stored = bobs("s", "track001/up");
    EXPECT_FALSE(fs::is_symlink(stored));
    EXPECT_EQ(readFile(stored), big.substr(0, 100));
    // In the second pass d is a link, and remove_all deletes the link without entering it. d-old
    // is missing in the first pass, which is no error for remove_all.
    fs::remove_all(dir.file("d"));
    fs::remove_all(dir.file("d-old"));
    fs::remove_all(dir.file("d2"));
  }
  // Over a socketpair the peer is no local machine: a plain upload.
  EXPECT_EQ(inSession("putFileStart up " + dir.file("small.bin") + "\nputFileContinue 100\n" +
                      big.substr(0, 100) + "putFileEnd 644 0\n"),
            (Lines{"OK file created", "OK file continued", "OK file closed"}));
  EXPECT_FALSE(fs::is_symlink(bobs("s", "track001/up")));
}

}  // namespace
