// SPDX-License-Identifier: GPL-2.0-or-later
// What the log gives a supervisor and an administrator besides its file:
// the journal's copy with syslog priorities, the mode of the files it
// makes, and the archives it keeps.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/log_file_mode.h"
#include "log/log.h"
#include "log/log_archive.h"
#include "log/log_test_support.h"

namespace {

using Lines = std::vector<std::string>;

// The log's journal copy goes into a pipe that the test reads.
class LogJournalTest : public LogTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(pipe_, O_CLOEXEC | O_NONBLOCK), 0);
    log.mirrorToJournal(pipe_[1]);
  }
  void TearDown() override {
    close(pipe_[0]);
    close(pipe_[1]);
  }
  // The journal's lines so far, with the thread id made 00000.
  Lines journal() {
    std::string text;
    char b[4096];
    ssize_t n;
    while ((n = read(pipe_[0], b, sizeof b)) > 0) text.append(b, static_cast<size_t>(n));
    Lines lines = splitLines(text);
    for (std::string& line : lines) {
      size_t t = line.find(">T");
      if (t != std::string::npos && line.size() >= t + 7) line.replace(t + 2, 5, "00000");
    }
    return lines;
  }
  int pipe_[2];
};

TEST_F(LogJournalTest, EveryWrittenEntryGoesToTheJournalWithItsPriority) {
  start(5);
  log.print(1, "an error");
  log.print(1, "the start", LogPriority::kNotice);
  log.writeAs(1, LogPriority::kWarning, EMPTY.append("login failed"));
  log.print(2, "a notice");
  log.print(3, "information");
  log.print(4, "more information");
  log.print(5, "detail");
  log.print(6, "filtered");
  log.error(EMPTY.append("job failed"));
  log.print(2, "twice");
  log.print(2, "twice");
  log.print(2, "after");
  EXPECT_EQ(journal(), (Lines{"<3>T00000 L1 an error", "<5>T00000 L1 the start",
                              "<4>T00000 L1 login failed", "<5>T00000 L2 a notice",
                              "<6>T00000 L3 information", "<6>T00000 L4 more information",
                              "<7>T00000 L5 detail", "<3>T00000 L1 job failed",
                              "<5>T00000 L2 twice", "<5>repeated 1 times", "<5>T00000 L2 after"}));
  // The file has them all with their times, as before.
  EXPECT_EQ(texts(), (Lines{"an error", "the start", "login failed", "a notice", "information",
                            "more information", "detail", "job failed", "twice", "repeated 1 times",
                            "after"}));
}

// A log directory that cannot be written leaves the journal as the one
// place the entries go; after close() nothing goes anywhere.
TEST_F(LogJournalTest, TheJournalGetsTheEntriesWithoutALogFile) {
  log.setFilter(1, "", false);
  log.setLogDir(dir.file("missing").c_str());
  log.open(false);
  log.print(1, "cannot write the log");
  log.close();
  log.print(1, "after the end");
  EXPECT_EQ(journal(), Lines{"<3>T00000 L1 cannot write the log"});
}

TEST_F(LogJournalTest, WithoutAMirrorNothingGoesThere) {
  log.mirrorToJournal(-1);
  start(5);
  log.print(1, "only the file");
  EXPECT_EQ(journal(), Lines{});
  EXPECT_EQ(texts(), Lines{"only the file"});
}

// The daemon runs with umask 077; its log and record files are still
// readable by the log directory's group. A file that exists keeps its mode.
TEST_F(LogTest, NewLogFilesAreReadableByTheGroup) {
  mode_t old = umask(077);
  start(1);
  log.print(1, "x");
  int fd = openLogFile(dir.file("sessions").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  close(fd);
  writeFile(dir.file("connects"), "");
  chmod(dir.file("connects").c_str(), 0600);
  fd = openLogFile(dir.file("connects").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  close(fd);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(logPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(stat(dir.file("sessions").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(stat(dir.file("connects").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Archives older than the days to keep go, at the open, when the days are
// set and after a rotation; other files stay.
TEST_F(LogTest, OldArchivesArePrunedAfterTheDaysToKeep) {
  const Lines names = {
      "log-20050205.txt",    "log-20050206.txt", "log-20050206.txta", "log-20050305.txt",
      "log-20050206.txt.gz", "log-2005020.txt",  "log-20051306.txt",  "connects",
      "other-20050101.txt"};
  for (const std::string& name : names) writeFile(dir.file(name), "old\n");
  auto present = [&] {
    Lines left;
    for (const std::string& name : names) {
      if (std::filesystem::exists(dir.file(name))) left.push_back(name);
    }
    return left;
  };
  clock.set(utc(2005, 3, 7, 23, 55, 0));
  start(2);
  // Kept for ever until the days are set.
  EXPECT_EQ(present(), names);
  log.setKeepDays(30);
  // 2005-02-05 is 30 days before 2005-03-07 and stays; 2005-02-06 is not
  // older either. Names that are no archive stay whatever their date.
  EXPECT_EQ(present(), names);
  log.setKeepDays(29);
  EXPECT_EQ(present(), (Lines{"log-20050206.txt", "log-20050206.txta", "log-20050305.txt",
                              "log-20050206.txt.gz", "log-2005020.txt", "log-20051306.txt",
                              "connects", "other-20050101.txt"}));
  // The rotation after midnight makes today's archive and prunes by the
  // new date.
  log.print(1, "before");
  clock.set(utc(2005, 3, 8, 0, 5, 0));
  log.print(1, "after");
  EXPECT_TRUE(std::filesystem::exists(dir.file("log-20050307.txt")));
  EXPECT_EQ(present(), (Lines{"log-20050305.txt", "log-20050206.txt.gz", "log-2005020.txt",
                              "log-20051306.txt", "connects", "other-20050101.txt"}));
  EXPECT_EQ(pruneArchives(logPath().c_str(), utc(2030, 1, 1, 0, 0, 0), 0), 0);
}

}  // namespace
