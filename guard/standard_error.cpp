#include "standard_error.h"

#include <atomic>

#include "standard_error_write.h"

namespace measure {
namespace {

std::atomic<bool> report_written{false};

}  // namespace

void WriteReportToStandardError(std::string_view message) {
  report_written.store(true, std::memory_order_relaxed);
  WriteToStandardError("tickmeter: ");
  WriteToStandardError(message);
  WriteToStandardError("\n");
}

bool ReportWrittenToStandardError() { return report_written.load(std::memory_order_relaxed); }

}  // namespace measure
