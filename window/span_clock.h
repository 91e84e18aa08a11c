#pragma once
// The clock that the span of each sample is measured on. Unlike the clock
// that paces the ticks, it goes on while the system is suspended, so a sleep
// of any length shows as a gap between two readings: CLOCK_BOOTTIME on
// Linux, QueryPerformanceCounter on Windows.
#include <chrono>

namespace window {

struct SpanClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<SpanClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept;
};

}  // namespace window
