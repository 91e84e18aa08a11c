#include "standard_error.h"

#include <atomic>

#include "fixed_text.h"
#include "standard_error_write.h"

namespace guard {
namespace {

std::atomic<bool> report_written{false};
std::atomic<ReportNotice> report_notice{nullptr};

// The report that the writer thread writes: put together here, since its
// maker may return (and free its own copy) before the write has ended.
constexpr std::string_view kPrefix = "tickmeter: ";
char handed_report[16384];
std::atomic<bool> writer_started{false};
std::atomic<bool> writer_taken{false};

}  // namespace

void WriteReportToStandardError(std::string_view message) {
  report_written.store(true, std::memory_order_relaxed);
  if (const ReportNotice notice = report_notice.load(std::memory_order_acquire)) notice();
  // One report goes to the writer thread; one too long for its buffer, or
  // any after it, is written here.
  if (writer_started.load(std::memory_order_acquire) &&
      kPrefix.size() + message.size() + 1 < sizeof handed_report &&
      !writer_taken.exchange(true, std::memory_order_relaxed)) {
    FixedText report(handed_report, sizeof handed_report);
    report << kPrefix << message << "\n";
    HandToStandardErrorWriter(report.view(), kReportWriteWait);
    return;
  }
  WriteToStandardError(kPrefix);
  WriteToStandardError(message);
  WriteToStandardError("\n");
}

void StartReportWriter() {
  if (StartStandardErrorWriter()) writer_started.store(true, std::memory_order_release);
}

bool ReportWrittenToStandardError() { return report_written.load(std::memory_order_relaxed); }

void NoticeReportsWith(ReportNotice notice) { report_notice.store(notice, std::memory_order_release); }

}  // namespace guard
