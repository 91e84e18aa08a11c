#include <time.h>

#include "pacing_clock.h"

namespace tick {
namespace {

PacingClock::duration Read(clockid_t clock) noexcept {
  timespec now{};
  clock_gettime(clock, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

// CLOCK_MONOTONIC and CLOCK_BOOTTIME run at the rate the clock discipline
// sets; the raw clock at the hardware's.
PacingClock::time_point PacingClock::now() noexcept { return time_point(Read(CLOCK_MONOTONIC_RAW)); }

// Both slewed alike; only CLOCK_BOOTTIME goes on in a suspend.
PacingClock::duration TimeSuspended() noexcept { return Read(CLOCK_BOOTTIME) - Read(CLOCK_MONOTONIC); }

}  // namespace tick
