// SPDX-License-Identifier: GPL-2.0-or-later
// The writers' health records: the counting of outcomes, the quarantine
// after failures in a row, and the record file (its text, its bounds, a
// damaged file, a restart).
#include "writers/writer_health.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/test_support.h"

namespace {

// Drives WriterHealth through its public calls: written and failed build outcomes, note counts
// them, and records, quarantined and release show what came of them. Every test makes its own
// objects rather than using the shared one from get(), so no counts pass from one test to the
// next. Tests of the record file call load on a temporary directory before the first note, because
// load replaces what is held and sets where later changes go. A restart is played by a second
// object that loads the same directory. The file's text is also tested without a file, through
// format and parse.
WriterHealth::Outcome written(const char* maker, long long mb) {
  WriterHealth::Outcome o;
  o.written = true;
  o.maker = maker;
  o.mb = mb;
  o.when = 1000;
  return o;
}

// The written flag keeps its default of false, and that alone makes the outcome a failure. The
// fixed time 2000 differs from the 1000 of written, so a stored error can be checked for the right
// time.
WriterHealth::Outcome failed(const char* maker, const char* message, const char* sense = "") {
  WriterHealth::Outcome o;
  o.maker = maker;
  o.message = message;
  o.sense = sense;
  o.when = 2000;
  return o;
}

// The pointer leads into records, so it holds only as long as that vector lives unchanged. An id
// without a record gives nullptr, which the bounds test uses to show that a writer was dropped.
const WriterHealth::Record* find(const std::vector<WriterHealth::Record>& records,
                                 const std::string& id) {
  for (const auto& r : records) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

TEST(WriterHealthTest, CountsJobsDiscsFailuresMegabytesAndMakers) {
  WriterHealth health;
  health.note("0,0,0", "QVL VCD-RW 1.00", written("Ritek", 650), 3);
  health.note("0,0,0", "QVL VCD-RW 1.00", written("Ritek", 100), 3);
  health.note("0,0,0", "QVL VCD-RW 1.00",
              failed("CMC", "A write error occured.", "3/0C/00 write error"), 3);
  // An empty maker must be counted under kUnknownMaker and not under an empty name. This is also
  // the second failure in a row, one short of the limit of 3, so the writer stays in service.
  health.note("0,0,0", "QVL VCD-RW 1.00", failed("", "growisofs failed"), 3);
  health.note("0,1,0", "QVL VDVD-RW 1.00", written("MCC/004", 4000), 3);
  std::vector<WriterHealth::Record> records = health.records();
  ASSERT_EQ(records.size(), 2u);
  // Records come in the order writers were first seen, so index 0 is "0,0,0" with 2 written + 2
  // failed = 4 jobs and 650 + 100 = 750 megabytes. The failures added no megabytes.
  const WriterHealth::Record& cd = records[0];
  EXPECT_EQ(cd.id, "0,0,0");
  EXPECT_EQ(cd.description, "QVL VCD-RW 1.00");
  EXPECT_EQ(cd.jobs, 4);
  EXPECT_EQ(cd.discs, 2);
  EXPECT_EQ(cd.failures, 2);
  EXPECT_EQ(cd.mbWritten, 750);
  EXPECT_EQ(cd.failuresInRow, 2);
  EXPECT_FALSE(cd.quarantined);
  ASSERT_EQ(cd.errors.size(), 2u);
  EXPECT_EQ(cd.errors[0].message, "A write error occured.");
  EXPECT_EQ(cd.errors[0].sense, "3/0C/00 write error");
  EXPECT_EQ(cd.errors[0].when, 2000);
  EXPECT_EQ(cd.makers.at("Ritek").written, 2);
  EXPECT_EQ(cd.makers.at("CMC").failed, 1);
  EXPECT_EQ(cd.makers.at(WriterHealth::kUnknownMaker).failed, 1);
  EXPECT_EQ(records[1].makers.at("MCC/004").written, 1);
}

// Three failures in a row quarantine a writer (once); a written disc in
// between starts the count again; 0 never quarantines; a release returns
// it with no failures in a row.
TEST(WriterHealthTest, FailuresInARowQuarantineAndASuccessOrAReleaseResets) {
  // In "ffwff" the count in a row runs 1, 2, 0, 1, 2 and never reaches 3. In "fffff" it reaches 3
  // at the third outcome; note returns true there only, since later failures find the writer
  // already quarantined.
  struct Case {
    const char* name;
    int after;
    std::string outcomes;       // 'f' failed, 'w' written
    std::string quarantinedBy;  // per outcome: '1' when it quarantined
    bool quarantined;
  } cases[] = {
      {"three failures", 3, "fff", "001", true},
      {"a success between", 3, "ffwff", "00000", false},
      {"further failures", 3, "fffff", "00100", true},
      {"never", 0, "ffffff", "000000", false},
      {"after one", 1, "wf", "01", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriterHealth health;
    std::string by;
    for (char o : c.outcomes) {
      bool now = health.note("w", "d", o == 'w' ? written("X", 1) : failed("X", "bad"), c.after);
      by += now ? '1' : '0';
    }
    EXPECT_EQ(by, c.quarantinedBy);
    EXPECT_EQ(health.quarantined("w"), c.quarantined);
    // release reports whether there was a quarantine to lift, so its result must equal the state
    // checked just before. This check has to follow that one, because release changes the state.
    EXPECT_EQ(health.release("w"), c.quarantined);
    EXPECT_FALSE(health.quarantined("w"));
    if (c.quarantined) {
      EXPECT_EQ(health.records()[0].failuresInRow, 0);
    }
  }
  WriterHealth health;
  EXPECT_FALSE(health.quarantined("unknown writer"));
  EXPECT_FALSE(health.release("unknown writer"));
}

// Bounded: the newest kMaxErrors errors, kMaxMakers makers (the rest
// counted as "other"), kMaxRecords writers, texts cut.
TEST(WriterHealthTest, RecordsStayBounded) {
  WriterHealth health;
  // With a limit of 0 these failures quarantine nothing. The 25 here and the long one below make
  // 26: the newest 10 errors are "failure 16" to "failure 24" plus the long text. The first 16
  // makers get entries of their own and the other 26 - 16 = 10 failures go to "other", which makes
  // 17 entries.
  for (int i = 0; i < 25; i++) {
    std::string maker = "maker " + std::to_string(i);
    health.note("w", "d", failed(maker.c_str(), ("failure " + std::to_string(i)).c_str()), 0);
  }
  health.note("w", "d", failed(std::string(1000, 'm').c_str(), std::string(5000, 'e').c_str()), 0);
  WriterHealth::Record r = health.records()[0];
  ASSERT_EQ(r.errors.size(), static_cast<size_t>(WriterHealth::kMaxErrors));
  EXPECT_EQ(r.errors[0].message, "failure 16");
  EXPECT_EQ(r.errors.back().message.size(), WriterHealth::kMaxTextLength);
  EXPECT_EQ(r.makers.size(), static_cast<size_t>(WriterHealth::kMaxMakers) + 1);
  EXPECT_EQ(r.makers.at(WriterHealth::kOtherMaker).failed, 26 - WriterHealth::kMaxMakers);
  // This adds 37 writers to the existing "w", 38 in all against a limit of 32. The oldest go
  // first, so "w" must be gone while "writer 36", the newest, must still be there.
  for (int i = 0; i < WriterHealth::kMaxRecords + 5; i++) {
    health.note("writer " + std::to_string(i), "d", written("X", 1), 3);
  }
  std::vector<WriterHealth::Record> records = health.records();
  EXPECT_EQ(records.size(), static_cast<size_t>(WriterHealth::kMaxRecords));
  EXPECT_EQ(find(records, "w"), nullptr);
  EXPECT_NE(find(records, "writer 36"), nullptr);
}

TEST(WriterHealthTest, TheFileTextReadsBackAndKeepsEveryByteOfTheTexts) {
  WriterHealth::Record r;
  r.id = "ATA:1,0,0";
  // Tab and newline separate fields and lines in the file, and the percent sign starts an escape,
  // so each of them must be escaped in a text to come back unchanged.
  r.description = "Vendor\tModel\n100%";
  r.jobs = 7;
  r.discs = 4;
  r.failures = 3;
  r.mbWritten = 12345;
  r.failuresInRow = 2;
  r.quarantined = true;
  r.errors.push_back({42, "line one\nline two", "3/0C/00 write error"});
  // The byte E4 followed by a plain letter is not valid UTF-8, and 01 is a control character.
  // Texts are kept as bytes, so neither may be refused or replaced. The empty sense must also
  // survive as an empty field.
  r.errors.push_back({43, "\xe4rger \x01", ""});
  r.makers["Ritek Co."] = {3, 1};
  r.makers["MCC/004"] = {1, 2};
  WriterHealth::Record empty;
  empty.id = "0,1,0";
  std::string text = WriterHealth::format({r, empty});
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // One line each for the header, the first writer, its 2 errors, its 2 makers, the second writer
  // and the end: 8 in all. A newline left unescaped in a text would raise the count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 1 + 2 + 2 + 1 + 1);
  std::vector<WriterHealth::Record> back;
  ASSERT_TRUE(WriterHealth::parse(text, &back)) << text;
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].id, r.id);
  EXPECT_EQ(back[0].description, r.description);
  EXPECT_EQ(back[0].jobs, 7);
  EXPECT_EQ(back[0].discs, 4);
  EXPECT_EQ(back[0].failures, 3);
  EXPECT_EQ(back[0].mbWritten, 12345);
  EXPECT_EQ(back[0].failuresInRow, 2);
  EXPECT_TRUE(back[0].quarantined);
  ASSERT_EQ(back[0].errors.size(), 2u);
  EXPECT_EQ(back[0].errors[0].message, "line one\nline two");
  EXPECT_EQ(back[0].errors[1].message, "\xe4rger \x01");
  EXPECT_EQ(back[0].errors[1].when, 43);
  EXPECT_EQ(back[0].makers.at("MCC/004").failed, 2);
  EXPECT_EQ(back[1].id, "0,1,0");
  EXPECT_FALSE(back[1].quarantined);
}

TEST(WriterHealthTest, ADamagedTextIsRefused) {
  const std::string head = "QVLserver writer health 1\n";
  // A valid writer line that the cases below vary: the letter W and eight fields separated by
  // tabs, the last being the quarantine flag, which may be 0 or 1.
  const std::string w = "W\t0,0,0\td\t1\t1\t0\t5\t0\t0\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"other header", "QVLserver writer health 2\n" + w + "end\n"},
      {"no end", head + w},
      {"cut line", head + w + "end"},
      {"after the end", head + "end\n" + w},
      {"error before a writer", head + "E\t1\tm\ts\n" + w + "end\n"},
      {"maker before a writer", head + "M\tX\t1\t0\n" + w + "end\n"},
      {"negative figure", head + "W\t0,0,0\td\t-1\t1\t0\t5\t0\t0\nend\n"},
      {"figure with text", head + "W\t0,0,0\td\t1x\t1\t0\t5\t0\t0\nend\n"},
      {"quarantine flag 2", head + "W\t0,0,0\td\t1\t1\t0\t5\t0\t2\nend\n"},
      {"missing field", head + "W\t0,0,0\td\t1\t1\t0\t5\t0\nend\n"},
      {"empty id", head + "W\t\td\t1\t1\t0\t5\t0\t0\nend\n"},
      {"bad escape", head + "W\t0,0,0\td%G1\t1\t1\t0\t5\t0\t0\nend\n"},
      {"cut escape", head + "W\t0,0,0\td%4\t1\t1\t0\t5\t0\t0\nend\n"},
      {"same writer twice", head + w + w + "end\n"},
      {"same maker twice", head + w + "M\tX\t1\t0\nM\tX\t1\t0\nend\n"},
      {"unknown line", head + w + "Z\t1\nend\n"},
      {"binary", head + std::string("\0\xff\x01", 3) + "\nend\n"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    // The vector starts with one element so that the size check below shows a refused text left
    // out untouched, neither cleared nor partly filled.
    std::vector<WriterHealth::Record> out(1);
    EXPECT_FALSE(WriterHealth::parse(text, &out));
    EXPECT_EQ(out.size(), 1u);
  }
  std::string tooManyErrors = head + w;
  // The loop runs to kMaxErrors inclusive and so adds 11 error lines, one more than a record may
  // hold. Too many errors refuse the whole text; they are not trimmed as note does.
  for (int i = 0; i <= WriterHealth::kMaxErrors; i++) tooManyErrors += "E\t1\tm\t\n";
  std::vector<WriterHealth::Record> out;
  EXPECT_FALSE(WriterHealth::parse(tooManyErrors + "end\n", &out));
  // The unchanged header, writer line and end are accepted, so each refusal above comes from what
  // its case altered.
  EXPECT_TRUE(WriterHealth::parse(head + w + "end\n", &out));
  EXPECT_EQ(out.size(), 1u);
}

// What one daemon noted, the next one reads at its start; a damaged or
// oversized file is moved aside and the records start afresh.
TEST(WriterHealthTest, TheFileKeepsTheRecordsAcrossARestartAndADamagedOneStartsAfresh) {
  TempDir dir;
  {
    // The inner block ends this object before the next one loads, as when a daemon stops. Nothing
    // is saved explicitly, since each note has already rewritten the file.
    WriterHealth before;
    before.load(dir.path());
    EXPECT_TRUE(before.records().empty());
    for (int i = 0; i < 3; i++)
      before.note("0,0,0", "d", failed("Ritek", "bad", "3/0C/00 write error"), 3);
    before.note("0,1,0", "e", written("MCC/004", 4400), 3);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("writerHealth.new")));
  WriterHealth after;
  after.load(dir.path());
  std::vector<WriterHealth::Record> records = after.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(after.quarantined("0,0,0"));
  EXPECT_EQ(records[0].errors.size(), 3u);
  EXPECT_EQ(records[1].mbWritten, 4400);

  // The list is built before the loop overwrites the good file, so "cut" takes its first 40 bytes:
  // the 26 of the header line and 14 of the first writer's line, with no end line.
  const std::vector<std::pair<const char*, std::string>> damaged = {
      {"cut", readFile(dir.file("writerHealth")).substr(0, 40)},
      {"oversized",
       "QVLserver writer health 1\n" + std::string(WriterHealth::kMaxFileBytes + 1, 'x')},
      {"garbage",
       "\x7f"
       "ELF\x02\x01"},
  };
  for (const auto& [name, text] : damaged) {
    SCOPED_TRACE(name);
    writeFile(dir.file("writerHealth"), text);
    WriterHealth fresh;
    fresh.load(dir.path());
    EXPECT_TRUE(fresh.records().empty());
    EXPECT_FALSE(fresh.quarantined("0,0,0"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("writerHealth")));
    // Each round finds the damaged copy of the round before, so from the second round on this also
    // checks that the newer damaged file replaces the older one.
    EXPECT_EQ(readFile(dir.file("writerHealth.damaged")), text);
    fresh.note("0,0,0", "d", written("X", 1), 3);
    std::vector<WriterHealth::Record> again;
    EXPECT_TRUE(WriterHealth::parse(readFile(dir.file("writerHealth")), &again));
  }
}

// A file that cannot be written leaves the records in memory as they are.
TEST(WriterHealthTest, AnUnwritableDirectoryKeepsCounting) {
  TempDir dir;
  WriterHealth health;
  // The subdirectory was never made, so there is nothing to read and the file written after note
  // cannot be created. Neither call may throw, and the count must stand in memory.
  health.load(dir.file("missing"));
  health.note("0,0,0", "d", written("X", 1), 3);
  EXPECT_EQ(health.records()[0].discs, 1);
}

// Jobs on several writers end at the same time: nothing is lost, and the
// file holds the last state.
TEST(WriterHealthTest, OutcomesFromManyThreadsAreAllCounted) {
  TempDir dir;
  WriterHealth health;
  health.load(dir.path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&health, t] {
      std::string id = "0," + std::to_string(t) + ",0";
      for (int i = 0; i < 25; i++) {
        // Outcomes 0, 5, 10, 15 and 20 fail, so each writer gets 5 failures and 20 discs of 2 MB,
        // 40 MB in all. Four successes follow each failure, so the limit of 3 in a row is never
        // reached.
        health.note(id, "d", i % 5 == 0 ? failed("A", "bad") : written("B", 2), 3);
        health.quarantined(id);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // The counts are taken from the file and not from memory: if a thread had written an older state
  // over a newer one, some writer would show fewer than 25 jobs here.
  std::vector<WriterHealth::Record> onFile;
  ASSERT_TRUE(WriterHealth::parse(readFile(dir.file("writerHealth")), &onFile));
  ASSERT_EQ(onFile.size(), 4u);
  for (const WriterHealth::Record& r : onFile) {
    EXPECT_EQ(r.jobs, 25);
    EXPECT_EQ(r.failures, 5);
    EXPECT_EQ(r.mbWritten, 40);
  }
}

}  // namespace
