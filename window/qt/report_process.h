#pragma once
// The process that shows the call watchdog's report while the meter's own
// UI thread is stuck inside the counter library (see call_watchdog.h).
#include <optional>

namespace window {

// When the command line is the watchdog's "--show-report <text>": shows
// <text> as the meter's failure report, tells the meter once it is on the
// screen, and gives the exit status once it is dismissed. Otherwise no value.
std::optional<int> ShowReportIfAsked(int argc, char* argv[]);

}  // namespace window
