// On Windows the ticks' clock and the span clock are one counter: the
// performance counter, which goes on while the system sleeps.
#include <gtest/gtest.h>

#include <chrono>

#include "span_clock.h"

namespace window {
namespace {

TEST(SpanClockTest, TheTicksClockIsThePerformanceCounter) {
  const auto paced = std::chrono::steady_clock::now().time_since_epoch();
  const auto span = SpanClock::now().time_since_epoch();
  EXPECT_GE(span, paced);
  EXPECT_LT(span - paced, std::chrono::milliseconds(1));
}

}  // namespace
}  // namespace window
