#pragma once
// The system's monotonic clock in microseconds, for counter libraries: one
// file per system (monotonic_clock_posix.cpp, monotonic_clock_windows.cpp).
#include <cstdint>

std::uint64_t MonotonicMicroseconds();
