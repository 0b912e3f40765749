// SPDX-License-Identifier: GPL-2.0-or-later
#include "records/status_history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/html_text.h"
#include "protocol/protocol_test_support.h"
#include "records/job_record.h"
#include "writers/engine_test_support.h"

namespace {

// Tests the process-wide Status: the cells of its rows, the escaping, the ring, the totals and the
// way back through the sessions log. Tests add sessions directly, through recordJob or from a
// handwritten log file, then read the HTML rows back and cut them into cells. Since Status is
// shared by the whole process, the fixture empties it before and after each test. Settings count
// at the moment a row is added, so setItems has to come before the add it is meant for.
const char* const kNoInfo[4] = {"-", "-", "-", "-"};

class StatusHistoryTest : public ::testing::Test {
 protected:
  StatusHistoryTest() {
    useScratchConfig(dir);
    Status::get().clear();
  }
  ~StatusHistoryTest() override {
    // Leaves no rows or totals behind for other tests in the same process.
    Status::get().clear();
    freeAllWriters();
  }

  // Date and time are fixed, so that expected cells can be written out; the manifest flag keeps
  // its default, false.
  static void add(long long sizeKB, const char* result = "OK", const char* user = "bob@10.0.0.7",
                  const char* const info[4] = kNoInfo) {
    Status::get().addSession("20240305", "10:20:30", user, sizeKB, result, info);
  }
  // The rows as the sessions section shows them, newest first.
  static std::vector<std::string> rows(int limit = 200) {
    std::string text;
    Status::get().appendNewestRows(text, limit);
    return splitLines(text);
  }
  // The cells of a row without their tags (each has the cell colour).
  static std::vector<std::string> cells(const std::string& row) {
    std::vector<std::string> out;
    for (size_t at = row.find("<td"); at != std::string::npos; at = row.find("<td", at + 1)) {
      // The colour attribute itself holds i18n tags, so the first '>' after "<td" would not end
      // the cell's tag. The search first goes past the 8 characters that close the colour, and the
      // next '>' is the end of the tag.
      size_t colourEnd = row.find("</i18n>\"", at) + 8;
      size_t start = row.find('>', colourEnd) + 1;
      out.push_back(row.substr(start, row.find("</td>", start) - start));
    }
    return out;
  }

  ScratchDir dir;
};

// Three rows under three settings, showing that a later change leaves earlier rows alone. The
// sizes sit on the limit: 1024 stays "1024 KB", 1025 becomes 1025 / 1024 = "1 MB".
TEST_F(StatusHistoryTest, RowCells) {
  const char* info[4] = {"Ann", "Bob", "Label", "Data"};
  setItems({{"showUsers", "on"}, {"askForProjectInfo", "off"}});
  add(1024);
  setItems({{"askForProjectInfo", "on"}});
  add(1025, "cdrecord timeout", "ann@10.0.0.8", info);
  setItems({{"showUsers", "off"}});
  add(0);
  std::vector<std::string> r = rows();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[2], std::string("<tr>") + kCellOpen + "1" + kCellClose + kCellOpen + "2024-03-05" +
                      kCellClose + kCellOpen + "10:20:30" + kCellClose +
                      "<td align=\"center\" bgcolor=" + kCellColour + ">bob&#64;10.0.0.7" +
                      kCellClose + "<td align=\"right\" bgcolor=" + kCellColour +
                      " nowrap=\"nowrap\">1024 KB" + kCellClose + kCellOpen + "OK" + kCellClose +
                      "</tr>");
  // Ten cells: six that each row has, then the four project texts, present because
  // askForProjectInfo was on for this add.
  EXPECT_EQ(cells(r[1]),
            (std::vector<std::string>{"2", "2024-03-05", "10:20:30", "ann&#64;10.0.0.8", "1 MB",
                                      "cdrecord timeout", "Ann", "Bob", "Label", "Data"}));
  EXPECT_EQ(cells(r[0])[3], "<i18n>anonymous</i18n>");
}

// Each text from outside carries different markup characters. The project texts begin at cell 6,
// after number, date, time, user, size and result.
TEST_F(StatusHistoryTest, OutsideTextsAreEscaped) {
  const char* info[4] = {"<b>", "\"q\"", "it's", "a&b"};
  setItems({{"askForProjectInfo", "on"}});
  add(1, "volume name \"<script>alert(1)</script>\" & more", "<script>x</script>@10.0.0.7", info);
  std::vector<std::string> c = cells(rows()[0]);
  EXPECT_EQ(c[3], "&lt;script&gt;x&lt;/script&gt;&#64;10.0.0.7");
  EXPECT_EQ(c[5], "volume name &quot;&lt;script&gt;alert(1)&lt;/script&gt;&quot; &amp; more");
  EXPECT_EQ(std::vector<std::string>(c.begin() + 6, c.end()),
            (std::vector<std::string>{"&lt;b&gt;", "&quot;q&quot;", "it&#39;s", "a&amp;b"}));
}

// 150 adds into 100 places drop the oldest 50, so numbers 51 to 150 remain. The running number
// goes on counting past the ring's size, and a negative limit gives no rows.
TEST_F(StatusHistoryTest, TheRingHoldsTheLastHundred) {
  for (int i = 0; i < 150; i++) add(10);
  std::vector<std::string> r = rows(200);
  ASSERT_EQ(r.size(), 100u);
  EXPECT_EQ(cells(r.front())[0], "150");
  EXPECT_EQ(cells(r.back())[0], "51");
  EXPECT_EQ(rows(3).size(), 3u);
  EXPECT_EQ(rows(-1).size(), 0u);
  EXPECT_EQ(Status::get().getSessionNumber(), 150u);
}

// "verify OK" counts as good because OK is looked for anywhere in the result. The failed session
// adds no megabytes but still takes a row, hence three rows for two good sessions.
TEST_F(StatusHistoryTest, OnlyResultsWithOKCount) {
  add(2048);
  add(4096, "cdrecord timeout");
  add(1023, "verify OK");
  Status::Totals t = Status::get().getTotals();
  EXPECT_EQ(t.sessionsOk, 2);
  EXPECT_EQ(t.mbWritten, 2);  // 2 + 0 (1023 KB is no whole megabyte)
  EXPECT_EQ(Status::get().getHistoryCount(), 3);
}

// What one run records, the next run reads back: the same rows (users
// hidden: the log keeps no peer name) and the totals as earlier totals.
TEST_F(StatusHistoryTest, TheNextRunReadsTheSessionsLog) {
  setItems({{"showUsers", "off"}, {"askForProjectInfo", "on"}});
  // The blank in "Holiday 2023" and the markup in the last label test that project texts survive
  // the log and are escaped the same way when read back.
  struct Job {
    int current, remaining;
    const char* result;
    const char* label;
  } jobs[] = {{600000, 1000, "OK", "Holiday 2023"},
              {1000, 200, "cdrecord timeout", "-"},
              {2000, 0, "OK", "a<b>&\"c\""}};
  for (const Job& job : jobs) {
    RecordedConnection connection("bob", "10.0.0.7");
    connection.getOptions().projectLabel.assign(job.label);
    takeWriter(0, 0, job.current, job.remaining);
    std::lock_guard<std::mutex> lock(sessionsLogMutex());
    recordJob(connection, "S", job.result);
  }
  std::vector<std::string> written = rows();
  Status::Totals before = Status::get().getTotals();
  EXPECT_EQ(before.sessionsOk, 2);
  // Megabytes are rounded down for each session before they are added: 1198000 / 1024 = 1169 and
  // 4000 / 1024 = 3, together 1172.
  EXPECT_EQ(before.mbWritten, (599000 * 2) / 1024 + (2000 * 2) / 1024);

  // Emptying the history stands in for a restart; what comes back can only be from the log file.
  Status::get().clear();
  Status::get().loadHistory();
  EXPECT_EQ(rows(), written);
  Status::Totals after = Status::get().getTotals();
  EXPECT_EQ(after.sessionsOk, 0);
  EXPECT_EQ(after.mbWritten, 0);
  EXPECT_EQ(after.sessionsOkBefore, before.sessionsOk);
  EXPECT_EQ(after.mbWrittenBefore, before.mbWritten);
}

TEST_F(StatusHistoryTest, BadLinesAreSkipped) {
  // Its first eight fields are valid, so the line is skipped for its length alone: the 4095 filler
  // bytes plus the start exceed the limit.
  std::string longLine = "20240101 10:00:00 long 00:00:00 00:00:00 2048 S OK " +
                         std::string(Status::kMaxLogLineLength, 'x') + "\n";
  // The skipped lines fail in different ways: seven fields only, a size without digits, six
  // fields, no field at all, too long. The tab line has 13 fields, of which the twelfth, D, is the
  // last one kept. Sizes are bytes here: 1048576 gives 1024 KB.
  writeFile(dir.file("sessions"),
            "20240101 10:00:00 ann 00:00:01 00:00:02 1048576 S OK\n"
            "# a comment line of another format\n"
            "20240101 10:00:00 bad 00:00:01 00:00:02 many S OK\n"
            "20240101 10:00:00 short 00:00:01 00:00:02 1024\n"
            "\n" +
                longLine +
                "20240102\t11:00:00   tab  00:00:01 00:00:02\t2048\tSD  write_failed  A B C D E\r\n"
                "20240103 12:00:00 torn 00:00:01 00:00:02 4096 S O");
  setItems({{"askForProjectInfo", "on"}});
  Status::get().loadHistory();
  std::vector<std::string> r = rows();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(cells(r[2])[3], "ann");
  EXPECT_EQ(cells(r[2])[4], "1024 KB");
  EXPECT_EQ(cells(r[1]), (std::vector<std::string>{"2", "2024-01-02", "11:00:00", "tab", "2 KB",
                                                   "write failed", "A", "B", "C", "D"}));
  // The torn last line is whole up to its result.
  EXPECT_EQ(cells(r[0])[5], "O");
  // Only ann's line holds "OK"; "write failed" and the torn "O" are counted as failed sessions.
  EXPECT_EQ(Status::get().getTotals().sessionsOkBefore, 1);
}

TEST_F(StatusHistoryTest, NoSessionsLogNoHistory) {
  Status::get().loadHistory();
  EXPECT_EQ(Status::get().getHistoryCount(), 0);
  // The first load had a directory without a sessions file; this one has a logDir that does not
  // exist.
  setItems({{"logDir", dir.file("gone").c_str()}});
  Status::get().loadHistory();
  EXPECT_EQ(Status::get().getHistoryCount(), 0);
}

// Disc manifest: a disc written with one is marked in the sessions log
// (job type "SM") and in its row. Archive sets: the disc of a set is named
// after the result there, and still counts as a good session. Both also
// after the next start.
TEST_F(StatusHistoryTest, ManifestsAndDiscsOfSetsAreMarked) {
  setItems({{"showUsers", "off"}});  // the log keeps the user without the peer
  // A manifest is marked only on a good disc: the timed-out job asks for one and is still logged
  // as "S". The logged texts end in the newline, so " S OK" cannot match a line that goes on with
  // a disc number.
  const struct {
    int manifest, disc, discs;
    const char* result;
    const char* cell;    // the row's result cell
    const char* logged;  // the end of the sessions line
  } jobs[] = {
      {1, 0, 0, "OK", "OK (<i18n>manifest</i18n>)", " SM OK\n"},
      {1, 0, 0, "cdrecord timeout", "cdrecord timeout", " S cdrecord_timeout\n"},
      {0, 0, 0, "OK", "OK", " S OK\n"},
      {0, 2, 3, "OK", "OK (disc 2 of 3)", " S OK_(disc_2_of_3)\n"},
      {0, 3, 3, "write error", "write error (disc 3 of 3)", " S write_error_(disc_3_of_3)\n"},
      {1, 1, 2, "OK", "OK (disc 1 of 2) (<i18n>manifest</i18n>)", " SM OK_(disc_1_of_2)\n"},
  };
  for (const auto& job : jobs) {
    RecordedConnection connection("bob", "10.0.0.7");
    connection.getOptions().manifest = job.manifest;
    connection.getOptions().setDisc = job.disc;
    connection.getOptions().setDiscs = job.discs;
    takeWriter(0, 0, 1000, 200);
    std::lock_guard<std::mutex> lock(sessionsLogMutex());
    recordJob(connection, "S", job.result);
  }
  std::vector<std::string> written = rows();  // newest first
  ASSERT_EQ(written.size(), std::size(jobs));
  std::string log = readFile(dir.file("sessions"));
  for (size_t i = 0; i < std::size(jobs); i++) {
    // Rows come newest first, so job 0 is in the last one. The result is the last cell only while
    // no project cells follow it.
    EXPECT_EQ(cells(written[std::size(jobs) - 1 - i]).back(), jobs[i].cell);
    EXPECT_NE(log.find(jobs[i].logged), std::string::npos) << jobs[i].logged << log;
  }
  EXPECT_EQ(Status::get().getTotals().sessionsOk, 4);
  Status::get().clear();
  Status::get().loadHistory();
  // Equal rows show that the mark was rebuilt from the "M" of the job type and the blanks from the
  // underscores.
  EXPECT_EQ(rows(), written);
  EXPECT_EQ(Status::get().getTotals().sessionsOkBefore, 4);
}

}  // namespace
