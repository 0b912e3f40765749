// SPDX-License-Identifier: GPL-2.0-or-later
#include "web/status_json.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/protocol_test_support.h"
#include "writers/engine_test_support.h"
#include "writers/writer_queues.h"

namespace {

// Checks the escaping of jsonString against exact results, then statusJson for a free, a reserved
// and a writing writer that share two queued jobs. The configuration, writer states and queues are
// shared by the whole process, so the second test frees the writers first and undoes its jobs and
// list at the end. A manual clock makes the seconds left exact.
const time_t kNow = utc(2024, 3, 5, 10, 20, 30);

WriterInfo writer(const char* description, const char* media) {
  WriterInfo w;
  w.description.assign(description);
  w.mediaList.assign(media);
  // A speed for each medium lets the CD-R jobs below fit the three writers, even the one whose
  // media text is "-".
  for (int& speed : w.speeds) speed = 8;
  return w;
}

TEST(StatusJson, StringsAreEscapedForAnyPage) {
  // The literals with \x9f are split before the "e" because a hexadecimal escape takes in every
  // hexadecimal digit that follows it.
  const struct {
    std::string text, json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"</script><b>&", "\"\\u003c/script\\u003e\\u003cb\\u003e\\u0026\""},
      {"line\nfeed\t\x01", "\"line\\u000afeed\\u0009\\u0001\""},
      {"Gr\xc3\xb6\xc3\x9f"
       "e",
       "\"Gr\xc3\xb6\xc3\x9f"
       "e\""},
      {"bad \xff byte \xc3", "\"bad \\ufffd byte \\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.text), c.json) << c.text;
}

TEST(StatusJson, WritersTheirStatesAndQueues) {
  ScratchDir dir;
  ManualClock clock(kNow);
  useScratchConfig(dir);
  freeAllWriters();
  Config::get()->getWriters().publish(
      {writer("HL <b>\"RW\"</b>", "CD-R, CD-RW"), writer("Plain", "DVD+RW"), writer("Third", "-")},
      1, false, "");
  // Rebuilt after the list is published, so the jobs enqueued next find queues for these writers.
  WriterQueues::rebuild();
  WriterQueues::get()->enqueue(701, "CD-R", 1);
  WriterQueues::get()->enqueue(702, "CD-R", 1);
  WriterState* states = writerStates();
  states[1].state = WriterState::kReserved;
  states[1].reservationEnd = kNow + 90;
  states[1].reservedBy.set("<script>x</script>@10.0.0.7");
  states[2].state = WriterState::kWriting;
  states[2].percent = 42;

  setItems({{"showUsers", "on"}});
  std::string shown = statusJson();
  EXPECT_NE(shown.find("{\"number\":1,\"description\":\"HL \\u003cb\\u003e\\\"RW\\\"\\u003c/b"
                       "\\u003e\",\"media\":\"CD-R, CD-RW\",\"state\":\"free\",\"waiting\":"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("\"state\":\"reserved\",\"secondsLeft\":90,\"reservedBy\":"
                       "\"\\u003cscript\\u003ex\\u003c/script\\u003e@10.0.0.7\""),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("\"state\":\"writing\",\"percent\":42,"), std::string::npos) << shown;
  // One search over the whole answer covers the description and the user at once: no raw "<" may
  // be left in either.
  EXPECT_EQ(shown.find('<'), std::string::npos);
  EXPECT_EQ(shown.back(), '\n');
  // Both jobs are in the queue of every writer that fits them; at a busy
  // writer the first of them is the one that holds it.
  EXPECT_NE(shown.find("\"state\":\"free\",\"waiting\":2}"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"media\":\"-\",\"state\":\"writing\",\"percent\":42,\"waiting\":1}"),
            std::string::npos)
      << shown;

  // Users hidden as on the status page; a reservation past its end has
  // no time left.
  setItems({{"showUsers", "off"}});
  // Ten seconds past the end at kNow + 90: the difference is -10 and must appear as 0.
  clock.set(kNow + 100);
  std::string hidden = statusJson();
  EXPECT_EQ(hidden.find("reservedBy"), std::string::npos) << hidden;
  EXPECT_EQ(hidden.find("10.0.0.7"), std::string::npos);
  EXPECT_NE(hidden.find("\"secondsLeft\":0"), std::string::npos) << hidden;

  // The queues outlive this test, so its jobs are taken out by hand before the list is emptied.
  WriterQueues::get()->remove(701);
  WriterQueues::get()->remove(702);
  Config::get()->getWriters().clear();
  freeAllWriters();
}

}  // namespace
