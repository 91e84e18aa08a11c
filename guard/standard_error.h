#pragma once
// A failure report on standard error, written with nothing but the system's
// own write call (write(2), or WriteFile on the standard error handle): no
// C runtime stream, no lock, no allocation. So the report gets out even
// where a counter library that faulted or aborted left the C runtime's
// locks held or its heap broken.
#include <string_view>

namespace measure {

// Writes "tickmeter: <message>" and a line end, all of it or as much as the
// system takes.
void WriteReportToStandardError(std::string_view message);

// Whether a report has been written (or begun) in this process; for a
// watchdog on another thread. Takes no lock.
bool ReportWrittenToStandardError();

// Called as each report begins, on the thread that writes it, which may be
// inside a fault's aftermath: it must take no lock and allocate nothing.
// Lets a watchdog sleep until a report comes instead of looking for one.
using ReportNotice = void (*)();
void NoticeReportsWith(ReportNotice notice);

}  // namespace measure
