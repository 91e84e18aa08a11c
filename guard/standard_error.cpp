#include "standard_error.h"

#include <atomic>

#include "standard_error_write.h"

namespace measure {
namespace {

std::atomic<bool> report_written{false};
std::atomic<ReportNotice> report_notice{nullptr};

}  // namespace

void WriteReportToStandardError(std::string_view message) {
  report_written.store(true, std::memory_order_relaxed);
  if (const ReportNotice notice = report_notice.load(std::memory_order_acquire)) notice();
  WriteToStandardError("tickmeter: ");
  WriteToStandardError(message);
  WriteToStandardError("\n");
}

bool ReportWrittenToStandardError() { return report_written.load(std::memory_order_relaxed); }

void NoticeReportsWith(ReportNotice notice) { report_notice.store(notice, std::memory_order_release); }

}  // namespace measure
