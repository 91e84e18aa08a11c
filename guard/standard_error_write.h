#pragma once
// The system's own write call on standard error, behind the reports of
// standard_error.h, and the thread that writes a report for its maker: one
// file per system (standard_error_posix.cpp, standard_error_windows.cpp),
// taking no lock and allocating nothing once the thread runs.
#include <chrono>
#include <string_view>

namespace guard {

// Writes all of `text`, or as much as the system takes; a reader that has
// gone ends the write, never the process.
void WriteToStandardError(std::string_view text);

// Starts a thread that writes one text handed to it; false where it could
// not be started.
bool StartStandardErrorWriter();

// Hands `text`, which stays as it is from then on, to that thread, and
// returns once it has been written or `wait` has passed.
void HandToStandardErrorWriter(std::string_view text, std::chrono::milliseconds wait);

}  // namespace guard
