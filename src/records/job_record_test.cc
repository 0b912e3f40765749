// SPDX-License-Identifier: GPL-2.0-or-later
#include "records/job_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "protocol/protocol_test_support.h"
#include "records/status_history.h"
#include "writers/engine_test_support.h"

namespace {

// 2024-03-05 10:20:30 UTC (the clock makes local time UTC).
const time_t kNow = utc(2024, 3, 5, 10, 20, 30);

// The direct setting eMailOnError as a configuration file line sets it.
void setEMailOnError(const std::string& address) {
  std::string line = "eMailOnError=" + address + "\n";
  FILE* f = fmemopen(line.data(), line.size(), "r");
  Config::get()->readStream(f, "test", false);
  fclose(f);
}

class JobRecordTest : public ::testing::Test {
 protected:
  JobRecordTest() : clock(kNow) {
    useScratchConfig(dir);
    setEMailOnError("");
    Status::get().clear();
    freeAllWriters();
  }
  ~JobRecordTest() override {
    freeAllWriters();
    Status::get().clear();
  }

  // Records one job of user bob on writer 2, which wrote from 75 s ago;
  // the upload session was opened 3725 s before the job began.
  void record(const char* jobType, const char* result, int current = 1000, int remaining = 200,
              const char* user = "bob") {
    RecordedConnection connection(user, "10.0.0.7");
    connection.setTimes(kNow - 9000, kNow - 5000, kNow - 5000 + 3725);
    takeWriter(2, kNow - 75, current, remaining);
    std::lock_guard<std::mutex> lock(sessionsLogMutex());
    recordJob(connection, jobType, result);
  }

  std::vector<std::string> sessions() { return readLines(dir.file("sessions")); }

  ScratchDir dir;
  ManualClock clock;
};

TEST_F(JobRecordTest, SessionsAndDiscInfoLines) {
  setItems({{"askForProjectInfo", "off"}});
  record("S", "OK");
  EXPECT_EQ(sessions(), std::vector<std::string>{"20240305 10:20:30 bob                  "
                                                 "01:02:05 00:01:15 1638400 S OK"});
  EXPECT_EQ(
      readLines(dir.file("CDinfos")),
      std::vector<std::string>{"-2     -1   -1        unknown  R      0   1000    200  1 OK"});
}

TEST_F(JobRecordTest, WrittenSize) {
  struct Case {
    int current, remaining, sectorSize;
    const char* size;
  } cases[] = {
      {1000, 200, 2048, "1638400"},  // (1000 - 200) * 4 / 2 KB
      {1000, 200, 2352, "1638400"},  // 2352 / 512 is 4 too
      {301, 300, 512, "0"},          // half a kilobyte is none
      {200, 200, 2048, "0"},        {100, 300, 2048, "0"},
  };
  for (const Case& c : cases) {
    std::remove(dir.file("sessions").c_str());
    RecordedConnection connection("bob", "10.0.0.7");
    takeWriter(0, kNow, c.current, c.remaining, c.sectorSize);
    recordJob(connection, "S", "OK");
    std::vector<std::string> lines = sessions();
    ASSERT_EQ(lines.size(), 1u);
    char size[32] = "";
    sscanf(lines[0].c_str(), "%*s %*s %*s %*s %*s %31s", size);
    EXPECT_STREQ(size, c.size) << c.current << " " << c.remaining << " " << c.sectorSize;
    freeAllWriters();
  }
}

TEST_F(JobRecordTest, ResultAndProjectTexts) {
  setItems({{"askForProjectInfo", "on"}});
  record("SD", "cdrecord timeout");
  {
    RecordedConnection connection("ann", "10.0.0.8");
    connection.getOptions().projectFrom.assign("Big Boss");
    connection.getOptions().projectLabel.assign("");
    takeWriter(1, kNow, 0, 0);
    recordJob(connection, "C", "OK");
  }
  std::vector<std::string> lines = sessions();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" 1638400 SD cdrecord_timeout - - - -"), std::string::npos) << lines[0];
  // An empty text keeps its field.
  EXPECT_NE(lines[1].find(" 0 C OK Big_Boss - _ -"), std::string::npos) << lines[1];
  EXPECT_NE(readLines(dir.file("CDinfos"))[0].find(" cdrecord_timeout"), std::string::npos);
}

// Blanks and line ends in a client's texts would split the record or
// forge a second one.
TEST_F(JobRecordTest, TextsCannotSplitARecord) {
  record("S", "OK", 1000, 200, "eve x\n20240101 00:00:00 mallory 00:00:00 00:00:00 9999999 S OK");
  std::vector<std::string> lines = sessions();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("20240305 10:20:30 eve_x_20240101_00:00:00_mallory", 0), 0u);
}

// A record after a line that was cut short starts a line of its own.
TEST_F(JobRecordTest, CutLineGetsItsEnd) {
  writeFile(dir.file("sessions"), "20240304 09:00:00 ann 00:00:01 00:00:02 20");
  record("S", "OK");
  std::vector<std::string> lines = sessions();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("20240305 10:20:30 bob", 0), 0u);
}

TEST_F(JobRecordTest, ErrorMail) {
  setItems({{"mailPath", writeFakeMail(dir, 0).c_str()}});
  setEMailOnError("ops@example.org");
  record("S", "cdrecord timeout", 1000, 200, "bob<script>");
  EXPECT_EQ(readFile(dir.file("mail.out")),
            "arg:-s\narg:CD-Writer-Error\narg:--\narg:ops@example.org\n"
            "20240305 07:50:30 bob<script> S cdrecord timeout\n");
}

TEST_F(JobRecordTest, NoMail) {
  struct Case {
    const char* address;
    const char* result;
  } cases[] = {{"", "cdrecord timeout"}, {"ops@example.org", "OK"}};
  setItems({{"mailPath", writeFakeMail(dir, 0).c_str()}});
  for (const Case& c : cases) {
    setEMailOnError(c.address);
    record("S", c.result);
    EXPECT_FALSE(std::filesystem::exists(dir.file("mail.out"))) << c.address << c.result;
  }
  // A mail program that fails or is missing changes nothing else.
  for (std::string program : {writeFakeMail(dir, 1), dir.file("no-such-mail")}) {
    setItems({{"mailPath", program.c_str()}});
    setEMailOnError("ops@example.org");
    record("S", "failed");
  }
  EXPECT_EQ(sessions().size(), 4u);
  EXPECT_EQ(Status::get().getHistoryCount(), 4);
}

TEST_F(JobRecordTest, MissingLogDirectoryKeepsTheHistoryEntry) {
  setItems({{"logDir", dir.file("gone").c_str()}});
  record("S", "OK");
  EXPECT_FALSE(std::filesystem::exists(dir.file("gone")));
  EXPECT_EQ(Status::get().getHistoryCount(), 1);
  EXPECT_EQ(Status::get().getTotals().mbWritten, 1);
}

TEST_F(JobRecordTest, AThreadWithoutAWriterRecordsNothing) {
  RecordedConnection connection("bob", "10.0.0.7");
  // A writer owned by another thread is not this thread's.
  std::thread([] { takeWriter(4, kNow, 10, 0); }).join();
  EXPECT_EQ(exceptionMessage([&] { recordJob(connection, "S", "OK"); }),
            "Internal error: Has no writer");
  EXPECT_FALSE(std::filesystem::exists(dir.file("sessions")));
  EXPECT_EQ(Status::get().getHistoryCount(), 0);
}

}  // namespace
