#pragma once
// The process that shows the call watchdog's report while the meter's own
// UI thread is stuck inside the counter library (see call_watchdog.h).
#include <optional>

namespace window {

// When the environment names the watchdog's report socket
// (kReportSocketVariable): shows the text that the meter sent through it as
// the meter's failure report, tells the meter once it is on the screen, and
// gives the exit status once it is dismissed; status 2 and a line on
// standard error where the socket is not one that this process's parent
// handed down. Otherwise no value: the meter runs.
std::optional<int> ShowReportIfAsked(int argc, char* argv[]);

}  // namespace window
