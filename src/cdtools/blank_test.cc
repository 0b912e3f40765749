// SPDX-License-Identifier: GPL-2.0-or-later
// Blanking a CD in the virtual writer: the estimates, blanking for real,
// the refusal of a disc that cannot be erased, and the estimated progress
// of a drive that stays silent.
#include "cdtools/blank.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cdtools/disc_test_support.h"
#include "cdtools/medium_checks.h"
#include "core/test_support.h"
#include "process/poller.h"
#include "writers/engine_test_support.h"

namespace {

using Lines = std::vector<std::string>;

TEST(BlankEstimateTest, EstimatesAndTheirPercentages) {
  struct Case {
    const char* mode;
    int blocksTotal;
    int speed;
    int seconds;
  } cases[] = {
      {"fast", 0, 4, 82},          // (240 / 4 + 9) x 12 / 10
      {"fast", 359849, 0, 298},    // no speed counts as 1x
      {"all", 35925 * 4, 4, 585},  // 479 s of data
      {"session", 35925, 1, 585},  // any other mode goes by the capacity
      {"all", 0, 4, 5760},         // capacity unknown: 96 minutes
      {"minimal fast", 0, 8, 46},  // "fast" anywhere in the mode
  };
  for (const Case& t : cases) {
    EXPECT_EQ(blankEstimateSeconds(t.mode, t.blocksTotal, t.speed), t.seconds)
        << t.mode << " " << t.blocksTotal << " " << t.speed;
  }
  EXPECT_DOUBLE_EQ(blankPercent(41, 82), 50);
  EXPECT_DOUBLE_EQ(blankPercent(81, 82), 8100.0 / 82);
  EXPECT_DOUBLE_EQ(blankPercent(82, 82), 99);  // never 100 before cdrecord ends
  EXPECT_DOUBLE_EQ(blankPercent(500, 82), 99);
}

class BlankTest : public EngineTest {
 protected:
  std::string image() {
    std::string iso = dir.file("image.iso");
    EXPECT_TRUE(makeImage(dir.file("tree"), iso, 1000));
    return iso;
  }
  static std::vector<std::string> hints(const Lines& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& l : lines) {
      if (l.rfind("HINT " + prefix, 0) == 0) found.push_back(l);
    }
    return found;
  }
};

TEST_F(BlankTest, BlanksARewritableDiscAndRefusesAWriteOnceDisc) {
  std::string data = image();
  struct Case {
    const char* medium;
    const char* mode;
    const char* error;
  } cases[] = {
      {"CD-RW", "fast", ""},
      {"CD-RW", "all", ""},
      {"CD-R", "fast", "illegal mode for this track"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(std::string(t.medium) + " " + t.mode);
    ASSERT_EQ(vdrive(std::string("insert 1 ") + t.medium + " --from " + data), 0);
    disc().reset();
    sent();
    EXPECT_EQ(exceptionMessage([&] { run_cdrecordBlank(*server, t.mode); }), t.error);
    Lines lines = sent();
    if (*t.error != '\0') continue;
    EXPECT_EQ(hints(lines, "percentDone").back(), "HINT percentDone 100.000000");
    EXPECT_EQ(writerStates()[0].percent.load(), 100);
    EXPECT_EQ(writerStates()[0].state.load(), WriterState::kBlanking);
    EXPECT_EQ(disc().status.load(), 1);
    // The drive agrees that the disc is empty now.
    disc().status = -1;
    readTOC(*server);
    EXPECT_EQ(disc().status.load(), 1);
  }
}

// Every wait for output passes at once and moves the clock by its length.
class JumpingPoller : public Poller {
 public:
  explicit JumpingPoller(ManualClock& clock) : clock_(clock) { previous_ = Poller::set(this); }
  ~JumpingPoller() override { Poller::set(previous_); }
  int poll(struct pollfd* fds, int count, int timeoutMs) override {
    int ready = previous_->poll(fds, count, 0);
    if (ready == 0 && timeoutMs > 0) clock_.set(clock_.now() + timeoutMs / 1000);
    return ready;
  }

 private:
  ManualClock& clock_;
  Poller* previous_;
};

TEST_F(BlankTest, ASilentDriveGetsEstimatesUpTo99AndIsGivenUpAtLast) {
  ASSERT_EQ(vdrive("insert 1 CD-RW --from " + image()), 0);
  ASSERT_EQ(vdrive("fault 1 hang 50"), 0);
  server->getOptions().speed = 4;
  // As the drive announces it: estimates made before its line are alike.
  disc().speed = 4;
  sent();
  // The client takes the lines as they come.
  std::atomic<bool> ended{false};
  Lines lines;
  std::thread reader([&] {
    std::string pending;
    for (;;) {
      std::string line = readLineFrom(client->fd(), &pending, 10);
      if (line == "<eof>" || (line == "<timeout>" && ended.load())) return;
      if (line != "<timeout>") lines.push_back(line);
    }
  });
  std::string error;
  {
    JumpingPoller poller(clock_);
    error = exceptionMessage([&] { run_cdrecordBlank(*server, "fast"); });
  }
  ended = true;
  reader.join();
  EXPECT_EQ(error, "cdrecord timeout");
  Lines percents = hints(lines, "percentDone");
  // One estimate a second, 82 seconds in all (the drive said 4x), three
  // times that long before the drive is given up.
  ASSERT_EQ(percents.size(), 82u * kBlankOverrunFactor);
  EXPECT_EQ(percents[0], "HINT percentDone 1.219512");
  EXPECT_EQ(percents[40], "HINT percentDone 50.000000");
  EXPECT_EQ(percents[80], "HINT percentDone 98.780488");
  EXPECT_EQ(percents[81], "HINT percentDone 99.000000");
  EXPECT_EQ(percents.back(), "HINT percentDone 99.000000");
  EXPECT_EQ(writerStates()[0].percent.load(), 99);
}

}  // namespace
