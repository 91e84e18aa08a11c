#pragma once
// A failure report on standard error, written with nothing but the system's
// own write call (write(2), or WriteFile on the standard error handle): no
// C runtime stream, no lock, no allocation. So the report gets out even
// where a counter library that faulted or aborted left the C runtime's
// locks held or its heap broken.
//
// Whatever standard error is, writing the report neither ends the meter nor
// holds it: a reader that has gone (a closed pipe or socket) raises no
// SIGPIPE, and once StartReportWriter has run, a standard error that blocks
// (a terminal stopped with Ctrl-S, a full pipe that nobody reads) holds the
// reporting thread for kReportWriteWait at most, while a thread of its own
// goes on writing.
#include <chrono>
#include <string_view>

namespace guard {

// Writes "tickmeter: <message>" and a line end, all of it or as much as the
// system takes.
void WriteReportToStandardError(std::string_view message);

// The longest that WriteReportToStandardError waits for its write once the
// report writer runs: a write that has not ended by then is blocked, and the
// report is shown meanwhile.
inline constexpr std::chrono::milliseconds kReportWriteWait{250};

// Starts the thread that writes the first report from then on. Called once,
// while the meter starts: it allocates. Without it, the thread that makes a
// report writes it, for as long as standard error takes.
void StartReportWriter();

// Whether a report has been written (or begun) in this process; for a
// watchdog on another thread. Takes no lock.
bool ReportWrittenToStandardError();

// Called as each report begins, on the thread that writes it, which may be
// inside a fault's aftermath: it must take no lock and allocate nothing.
// Lets a watchdog sleep until a report comes instead of looking for one.
using ReportNotice = void (*)();
void NoticeReportsWith(ReportNotice notice);

}  // namespace guard
