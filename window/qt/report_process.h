#pragma once
// The process that shows the call watchdog's report while the meter's own
// UI thread is stuck inside the counter library (see call_watchdog.h): the
// protocol between it and the meter, and its side of it (the meter's is
// ReportProcessDialog, report_dialog.h).
#include <optional>

namespace window_qt {

// How the Linux meter has its report shown by a process of its own: a copy
// of the program, started with no arguments and with this variable naming
// its descriptor kReportDescriptor, one end of a socket pair whose other end
// the meter keeps. The meter has sent the report's text (UTF-8) and shut its
// sending down; the report process sends one byte once the report is on the
// screen, and ends once it has been dismissed. Only the meter's own child
// can use it: the socket's other end belongs to the process's parent.
inline constexpr char kReportSocketVariable[] = "TICKMETER_REPORT_SOCKET";
inline constexpr int kReportDescriptor = 3;

// When the environment names the watchdog's report socket
// (kReportSocketVariable): shows the text that the meter sent through it as
// the meter's failure report, tells the meter once it is on the screen, and
// gives the exit status once it is dismissed; status 2 and a line on
// standard error where the socket is not one that this process's parent
// handed down. Otherwise no value: the meter runs.
std::optional<int> ShowReportIfAsked(int argc, char* argv[]);

}  // namespace window_qt
