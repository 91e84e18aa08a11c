#pragma once
// The clock that the ticks are paced and their readings timed on, and the
// time the system has spent suspended, which that clock does not count.
//
// Contract:
// - PacingClock is never slewed: a clock discipline (ntpd, chrony) that
//   corrects the system's time by running its clocks fast or slow (up to 8 %
//   while chrony corrects an offset) moves no deadline and no reading's
//   time. Linux: CLOCK_MONOTONIC_RAW. Windows: QueryPerformanceCounter.
// - TimeSuspended() grows only while the system is suspended, by as long as
//   it was. Linux: CLOCK_BOOTTIME minus CLOCK_MONOTONIC, which are slewed
//   alike. Windows: always zero, as the performance counter goes on in a
//   sleep or hibernation, so a resume shows as a late tick.
// - ToolkitClock is what the toolkits' timers and sleeps wait on
//   (std::chrono::steady_clock: CLOCK_MONOTONIC on Linux, slewed; the
//   performance counter under MinGW). The tick path converts its delays to
//   it at the rate the two clocks have lately kept.
#include <chrono>

namespace tick {

struct PacingClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<PacingClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept;
};

PacingClock::duration TimeSuspended() noexcept;

using ToolkitClock = std::chrono::steady_clock;

}  // namespace tick
