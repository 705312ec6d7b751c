// The watchdog counts read time-outs in a row: with the limit 10 armed, ten have no effect and the
// eleventh fires it, once. The count is pinned here through the reader's own time-out step, which
// no timing of a test could make exact. The restart thread cannot be started in this test: the
// watchdog then stays off, and nothing but its warning is logged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "harness/log_file.h"
#include "harness/scenario.h"
#include "platform/posix/test_hooks.h"
#include "sensor/sensor_data.h"
#include "stream/delivery.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using WatchdogCountTest = harness::Scenario;

TEST_F(WatchdogCountTest, TheEleventhTimeOutInARowFiresAndTheTenthDoesNot) {
  g_sensorData.m_nTimeoutLimit.store(10);
  ReaderRun run;
  platform::test::FailNextThreadStart();

  for (int timeout = 1; timeout <= 10; ++timeout) {
    CountReadTimeout(g_sensorData, run);
  }
  EXPECT_EQ(g_sensorData.m_nTimeoutLimit.load(), 10);
  EXPECT_EQ(run.timeoutStreak, 10);
  EXPECT_THAT(log().Entries(), IsEmpty());

  CountReadTimeout(g_sensorData, run);
  EXPECT_EQ(g_sensorData.m_nTimeoutLimit.load(), -1);
  EXPECT_EQ(run.timeoutStreak, 0);
  EXPECT_THAT(log().Entries(),
              ElementsAre(harness::Warning("Pose data stopped, need to restart VR Mode")));

  // Off now: more time-outs count for nothing.
  for (int timeout = 0; timeout < 30; ++timeout) {
    CountReadTimeout(g_sensorData, run);
  }
  EXPECT_EQ(run.timeoutStreak, 0);
  EXPECT_THAT(log().Entries(), testing::SizeIs(1));
}

}  // namespace
