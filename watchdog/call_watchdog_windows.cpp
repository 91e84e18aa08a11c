#include <windows.h>

#include <chrono>
#include <ratio>

#include "call_watchdog.h"
#include "standard_error.h"

namespace watchdog {
namespace {

// Set to wake the watchdog's thread: a failure report has begun, or the
// dialog's state has changed.
HANDLE wake = nullptr;

class WindowsWatchdogSystem final : public WatchdogSystem, public CallAlarm {
 public:
  bool Prepare() {
    wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    alarm_ = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    return wake != nullptr && alarm_ != nullptr;
  }

  Clock::time_point Now() override { return Clock::now(); }

  void WaitUntil(Clock::time_point until) override {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Now()).count();
    const HANDLE wakes[] = {wake, alarm_};
    WaitForMultipleObjects(2, wakes, FALSE, left > 0 ? static_cast<DWORD>(left) : 0);
  }

  void Arm(std::chrono::milliseconds after) override {
    // Negative: relative, in 100 ns units.
    LARGE_INTEGER due{};
    due.QuadPart =
        -std::chrono::duration_cast<std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>>(after).count();
    SetWaitableTimer(alarm_, &due, 0, nullptr, nullptr, FALSE);
  }
  void Disarm() override { CancelWaitableTimer(alarm_); }

  bool ReportWritten() override { return guard::ReportWrittenToStandardError(); }

  void WriteReport(std::string_view text) override { guard::WriteReportToStandardError(text); }

  void End() override { EndAfterFailure(1); }

  // The front's, for the watchdog's thread.
  ReportDialog* dialog = nullptr;

 private:
  HANDLE alarm_ = nullptr;
};

DWORD WINAPI RunWatchdog(void* context) {
  auto& system = *static_cast<WindowsWatchdogSystem*>(context);
  MeterCallWatchdog().Run(system, system.dialog);
}

}  // namespace

void StartCallWatchdog(ReportDialog* dialog) {
  static WindowsWatchdogSystem system;
  if (!system.Prepare() || (dialog != nullptr && !dialog->Prepare())) return;
  system.dialog = dialog;
  MeterCallWatchdog().UseAlarm(system);
  guard::StartReportWriter();
  guard::NoticeReportsWith(WakeCallWatchdog);
  CreateThread(nullptr, 0, RunWatchdog, &system, 0, nullptr);
}

void WakeCallWatchdog() {
  if (wake != nullptr) SetEvent(wake);
}

void EndAfterFailure(int exit_status) {
  // No DLL_PROCESS_DETACH, no C runtime exit: the report is out through
  // WriteFile already.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_status));
  ExitThread(static_cast<DWORD>(exit_status));  // not reached: the process is gone
}

}  // namespace watchdog
