#pragma once
// The system's own write call on standard error, behind the reports of
// standard_error.h: one file per system (standard_error_posix.cpp,
// standard_error_windows.cpp), taking no lock and allocating nothing.
#include <string_view>

namespace measure {

// Writes all of `text`, or as much as the system takes.
void WriteToStandardError(std::string_view text);

}  // namespace measure
