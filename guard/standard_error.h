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

}  // namespace measure
