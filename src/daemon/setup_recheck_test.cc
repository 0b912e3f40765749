// SPDX-License-Identifier: GPL-2.0-or-later
#include "daemon/setup_recheck.h"

#include <gtest/gtest.h>

#include <atomic>

#include "config/config.h"
#include "core/env.h"

namespace {

// A monotonic clock that stands where the test puts it.
class StillClock : public Env {
 public:
  int64_t monotonicMillis() override { return ms; }
  int64_t ms = 1000000;
};

int g_requests = 0;
bool countRequest() {
  g_requests++;
  return true;
}

// While the configuration is unusable the check is asked for again once
// an interval has passed, and again after each further interval; a usable
// one is never rechecked, and the interval starts when it was last usable.
TEST(SetupRecheckTest, AnUnusableConfigurationIsCheckedAgainEachInterval) {
  StillClock clock;
  Env* old = Env::set(&clock);
  Config* config = Config::get();
  config->clearProblem();
  g_requests = 0;
  SetupRecheck recheck(&countRequest);
  const int64_t interval = SetupRecheck::kIntervalSeconds * 1000LL;

  clock.ms += 10 * interval;
  EXPECT_FALSE(recheck.step());  // usable: nothing to do
  config->setProblem(100, "The tool sox (/nothing/sox) does not exist", "");
  clock.ms += interval - 1;
  EXPECT_FALSE(recheck.step());
  clock.ms += 1;
  EXPECT_TRUE(recheck.step());
  EXPECT_FALSE(recheck.step());
  clock.ms += interval;
  EXPECT_TRUE(recheck.step());
  EXPECT_EQ(g_requests, 2);
  // A note below 100 (a pending reload) is no reason to check.
  config->clearProblem();
  config->setProblem(95, "Reload config pending", "");
  clock.ms += 5 * interval;
  EXPECT_FALSE(recheck.step());
  EXPECT_EQ(g_requests, 2);
  config->clearProblem();
  Env::set(old);
}

}  // namespace
