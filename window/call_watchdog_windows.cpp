#include <windows.h>

#include "call_watchdog.h"
#include "report_box_windows.h"
#include "standard_error.h"

namespace window {
namespace {

// The box's activation is the first moment it is on the screen.
LRESULT CALLBACK NoteReportShown(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE) MeterCallWatchdog().ReportShown();
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// A message box may be shown from any thread: the watchdog's report is
// shown by a thread made for it when the meter starts, which waits until
// then, so that the watchdog's own thread keeps its deadlines meanwhile.
class WindowsWatchdogSystem final : public WatchdogSystem {
 public:
  bool Prepare() {
    dialog_wanted_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    dialog_ended_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return dialog_wanted_ != nullptr && dialog_ended_ != nullptr &&
           CreateThread(nullptr, 0, ShowDialogWhenWanted, this, 0, nullptr) != nullptr;
  }

  Clock::time_point Now() override { return Clock::now(); }

  void WaitUntil(Clock::time_point until) override {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Now()).count();
    WaitForSingleObject(dialog_ended_, left > 0 ? static_cast<DWORD>(left) : 0);
  }

  bool ReportWritten() override { return measure::ReportWrittenToStandardError(); }

  void WriteReport(std::string_view text) override { measure::WriteReportToStandardError(text); }

  void StartDialog(const char* text) override {
    if (MultiByteToWideChar(CP_UTF8, 0, text, -1, text_, kTextSize) == 0) text_[kTextSize - 1] = L'\0';
    SetEvent(dialog_wanted_);
  }

  void End() override { EndAfterFailure(1); }

 private:
  static constexpr int kTextSize = 2048;

  static DWORD WINAPI ShowDialogWhenWanted(void* context) {
    auto& self = *static_cast<WindowsWatchdogSystem*>(context);
    WaitForSingleObject(self.dialog_wanted_, INFINITE);
    ShowReportBox(nullptr, self.text_);
    SetEvent(self.dialog_ended_);
    return 0;
  }

  HANDLE dialog_wanted_ = nullptr;
  HANDLE dialog_ended_ = nullptr;
  wchar_t text_[kTextSize] = {};
};

DWORD WINAPI RunWatchdog(void* system) {
  MeterCallWatchdog().Run(*static_cast<WindowsWatchdogSystem*>(system));
}

}  // namespace

void ShowReportBox(HWND owner, const wchar_t* text) {
  const HHOOK hook = SetWindowsHookExW(WH_CBT, NoteReportShown, nullptr, GetCurrentThreadId());
  const UINT placement = owner == nullptr ? MB_TOPMOST | MB_SETFOREGROUND : 0;
  MessageBoxW(owner, text, L"tickmeter", MB_OK | MB_ICONERROR | placement);
  if (hook != nullptr) UnhookWindowsHookEx(hook);
  MeterCallWatchdog().ReportDismissed();
}

void StartCallWatchdog() {
  static WindowsWatchdogSystem system;
  if (system.Prepare()) CreateThread(nullptr, 0, RunWatchdog, &system, 0, nullptr);
}

void EndAfterFailure(int exit_status) {
  // No DLL_PROCESS_DETACH, no C runtime exit: the report is out through
  // WriteFile already.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_status));
  ExitThread(static_cast<DWORD>(exit_status));  // not reached: the process is gone
}

}  // namespace window
