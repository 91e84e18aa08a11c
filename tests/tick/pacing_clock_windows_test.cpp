// On Windows the ticks are paced on the performance counter, which Timer1's
// clock (steady_clock, winpthreads' reading of the same counter) keeps pace
// with, and which counts a sleep itself.
#include <gtest/gtest.h>

#include <chrono>

#include "pacing_clock.h"

namespace tick {
namespace {

TEST(PacingClockTest, ThePacingClockIsThePerformanceCounter) {
  const auto toolkit = ToolkitClock::now().time_since_epoch();
  const auto paced = PacingClock::now().time_since_epoch();
  EXPECT_GE(paced, toolkit);
  EXPECT_LT(paced - toolkit, std::chrono::milliseconds(1));
  EXPECT_EQ(TimeSuspended(), PacingClock::duration::zero());
}

}  // namespace
}  // namespace tick
