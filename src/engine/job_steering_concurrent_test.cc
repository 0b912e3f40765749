// SPDX-License-Identifier: GPL-2.0-or-later
// The job steering words of a client reach every share of a parallel
// copy: the connection thread changes the options while the worker waits
// for its disc with them (ThreadSanitizer checks that this is no race).
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "cdtools/burn_test_support.h"
#include "engine/burn_job.h"
#include "engine/disc_wait.h"
#include "engine/engine.h"

namespace {

class JobSteeringConcurrentTest : public BurnTest {
 protected:
  void SetUp() override {
    BurnTest::SetUp();
    createWriters(2);
    previous_ = JobEngine::set(&engine_);
    // Entries of the log lock its mutex, which would order the threads'
    // steps for the race checker: only the errors are written.
    Log::get().setFilter(1, "", false);
  }
  void TearDown() override {
    JobEngine::set(previous_);
    BurnTest::TearDown();
  }

  // An image of one small file whose preparer text is preparer.
  std::string image(const std::string& preparer) {
    std::string tree = dir_.file("tree");
    std::string iso = dir_.file("image" + std::to_string(images_++) + ".iso");
    std::string command = "mkdir -p " + tree + " && echo data >" + tree + "/a.txt && " +
                          "genisoimage -quiet -r -p '" + preparer + "' -o " + iso + " " + tree;
    EXPECT_EQ(system(command.c_str()), 0);
    return iso;
  }

  static std::string tray(int drive) {
    std::string status = commandOutput(bin("qvl-vdrive") + " status " + std::to_string(drive));
    size_t at = status.find("  tray: ");
    return at == std::string::npos ? "" : status.substr(at + 8, status.find('\n', at) - at - 8);
  }

  // Both drives have refused their disc once (the refusal opens the tray).
  static bool bothRefused() {
    for (int i = 0; i < 200; i++) {
      if (tray(1) == "open" && tray(2) == "open") return true;
      Env::get()->sleepMillis(5000);
    }
    return false;
  }

  Engine engine_;
  JobEngine* previous_ = nullptr;
  int images_ = 0;
};

TEST_F(JobSteeringConcurrentTest, AWordSentWhileBothSharesWaitForADiscLetsBothGoOn) {
  std::string keyed = image("Key: Alice, QVLserver");
  std::string plain = image("SOMEBODY");
  struct Case {
    const char* word;
    const char* writeProtection;
    std::string disc;
    std::function<void(BurnOptions&)> refuse;
  } cases[] = {
      {"setAcceptMedium", "off", "CD-R", [](BurnOptions& o) { o.medium.assign("CD-RW"); }},
      {"setAcceptEmptyCD", "on", "CD-R", [](BurnOptions& o) { o.rejectEmptyCD = 1; }},
      {"setAcceptKey2 Alice", "on", "CD-R --from " + keyed + " --multi",
       [](BurnOptions& o) { o.acceptKey.assign("bob"); }},
      {"setAcceptWithoutUserID", "on", "CD-R --from " + plain + " --multi",
       [](BurnOptions& o) { o.rejectWithoutUserID = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    ShortWaitEnv fast;
    setItems({{"writeProtection", c.writeProtection}});
    for (int drive = 1; drive <= 2; drive++) {
      ASSERT_EQ(vdrive("insert " + std::to_string(drive) + " " + c.disc), 0);
    }
    std::atomic<int> accepted{0};
    JobConnection job(
        [&](Server& s) {
          BurnJob burn(s, [&](BurnJob& j, int) {
            while (j.takeCopy()) {
              prepareWriter(j.connection(), &j);
              accepted++;
            }
          });
          burn.run();
        },
        [&](Server& s) {
          s.getOptions().copies = 2;
          c.refuse(s.getOptions());
        });
    ASSERT_EQ(job.readUntil("HINT writer reserved").back(), "HINT writer reserved");
    ASSERT_TRUE(bothRefused());
    job.client().send(std::string(c.word) + "\n");
    // The user pushes the trays back in until both discs are taken.
    while (!job.done()) {
      for (int drive = 1; drive <= 2; drive++) {
        if (tray(drive) == "open") vdrive("load " + std::to_string(drive));
      }
      Env::get()->sleepMillis(kDiscPollMs);
    }
    std::vector<std::string> lines = job.client().readReply();
    job.join();
    EXPECT_EQ(lines.back(), "OK cdrecord success");
    EXPECT_EQ(linesStartingWith(lines, "HINT CD detected").size(), 1u);
    EXPECT_EQ(accepted.load(), 2);
    for (int i = 0; i < 2; i++) EXPECT_EQ(writerStates()[i].state.load(), WriterState::kFree);
  }
}

// Both shares of an offline job reach the disc wait at about the same
// time: the client is told "OK burning offline" once, and nothing after.
TEST_F(JobSteeringConcurrentTest, AnOfflineJobOfTwoSharesSaysSoOnce) {
  ShortWaitEnv fast;
  for (int round = 0; round < 5; round++) {
    for (int drive = 1; drive <= 2; drive++) {
      ASSERT_EQ(vdrive("insert " + std::to_string(drive) + " CD-R"), 0);
    }
    JobConnection job(
        [&](Server& s) {
          BurnJob burn(s, [&](BurnJob& j, int) {
            while (j.takeCopy()) prepareWriter(j.connection(), &j);
          });
          burn.run();
        },
        [&](Server& s) {
          s.getOptions().copies = 2;
          s.getOptions().burnOffline = 1;
        });
    std::vector<std::string> lines = job.client().readAll();
    job.join();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "OK burning offline");
    EXPECT_EQ(linesStartingWith(lines, "OK ").size(), 1u);
    for (int i = 0; i < 2; i++) EXPECT_EQ(writerStates()[i].state.load(), WriterState::kFree);
    for (int drive = 1; drive <= 2; drive++) vdrive("eject " + std::to_string(drive));
  }
}

}  // namespace
