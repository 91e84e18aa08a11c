/*
 * Reads CLOCK_MONOTONIC and folds seconds and nanoseconds into whole microseconds, dropping
 * sub-microsecond nanoseconds.
 */
#include <time.h>

#include "monotonic_clock.h"

std::uint64_t MonotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}
