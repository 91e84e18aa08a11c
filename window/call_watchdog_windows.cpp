#include <windows.h>

#include <chrono>
#include <ratio>

#include "call_watchdog.h"
#include "report_box_windows.h"
#include "standard_error.h"

namespace window {
namespace {

// The report box on the screen (one at a time), and an event set once it has
// been dismissed, for the watchdog's thread.
HWND report_box = nullptr;
HANDLE report_box_closed = nullptr;
// Set as a failure report begins, to wake the watchdog's thread.
HANDLE report_begun = nullptr;

void NoteReportBegun() { SetEvent(report_begun); }

void NoteReportDismissed() {
  MeterCallWatchdog().ReportDismissed();
  if (report_box_closed != nullptr) SetEvent(report_box_closed);
}

// The box's activation is the first moment it is on the screen.
LRESULT CALLBACK NoteReportShown(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE && report_box == nullptr) {
    report_box = reinterpret_cast<HWND>(wparam);
    MeterCallWatchdog().ReportShown();
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// The box is dismissed once its button's command reaches it, sent (a click,
// a key) or posted: hiding it afterwards can take the system seconds (Wine
// waits for a window manager that may not answer), and the meter ends
// without waiting for that.
void NoteCommand(HWND target, UINT message, WPARAM wparam) {
  if (target == report_box && message == WM_COMMAND && (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL))
    NoteReportDismissed();
}

LRESULT CALLBACK NoteSentCommand(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION) {
    const auto& sent = *reinterpret_cast<const CWPSTRUCT*>(lparam);
    NoteCommand(sent.hwnd, sent.message, sent.wParam);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

LRESULT CALLBACK NotePostedCommand(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION && wparam == PM_REMOVE) {
    const auto& posted = *reinterpret_cast<const MSG*>(lparam);
    NoteCommand(posted.hwnd, posted.message, posted.wParam);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// A message box may be shown from any thread: the watchdog's report is
// shown by a thread made for it when the meter starts, which prepares the
// box and waits until then, so that the watchdog's own thread keeps its
// deadlines meanwhile.
class WindowsWatchdogSystem final : public WatchdogSystem, public CallAlarm {
 public:
  bool Prepare() {
    dialog_wanted_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    report_box_closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    report_begun = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    alarm_ = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    box_prepared_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const bool started = dialog_wanted_ != nullptr && report_box_closed != nullptr && report_begun != nullptr &&
                         alarm_ != nullptr && box_prepared_ != nullptr &&
                         CreateThread(nullptr, 0, ShowDialogWhenWanted, this, 0, nullptr) != nullptr;
    // Before the first call, whose library may hold the loader's lock from
    // then on.
    if (started) WaitForSingleObject(box_prepared_, kBoxPrepareLimit);
    return started;
  }

  Clock::time_point Now() override { return Clock::now(); }

  void WaitUntil(Clock::time_point until) override {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Now()).count();
    const HANDLE wakes[] = {report_box_closed, report_begun, alarm_};
    WaitForMultipleObjects(3, wakes, FALSE, left > 0 ? static_cast<DWORD>(left) : 0);
  }

  void Arm(std::chrono::milliseconds after) override {
    // Negative: relative, in 100 ns units.
    LARGE_INTEGER due{};
    due.QuadPart =
        -std::chrono::duration_cast<std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>>(after).count();
    SetWaitableTimer(alarm_, &due, 0, nullptr, nullptr, FALSE);
  }
  void Disarm() override { CancelWaitableTimer(alarm_); }

  bool ReportWritten() override { return measure::ReportWrittenToStandardError(); }

  void WriteReport(std::string_view text) override { measure::WriteReportToStandardError(text); }

  void StartDialog(const char* text) override {
    if (MultiByteToWideChar(CP_UTF8, 0, text, -1, text_, kTextSize) == 0) text_[kTextSize - 1] = L'\0';
    SetEvent(dialog_wanted_);
  }

  void End() override { EndAfterFailure(1); }

 private:
  static constexpr int kTextSize = 2048;
  static constexpr DWORD kBoxPrepareLimit = 5000;  // ms

  static DWORD WINAPI ShowDialogWhenWanted(void* context) {
    auto& self = *static_cast<WindowsWatchdogSystem*>(context);
    PreparedReportBox box;
    const bool prepared = box.Prepare();
    SetEvent(self.box_prepared_);
    if (prepared) {
      box.ShowWhenSet(
          self.dialog_wanted_, self.text_, [] { MeterCallWatchdog().ReportShown(); }, NoteReportDismissed);
    } else {
      WaitForSingleObject(self.dialog_wanted_, INFINITE);
      ShowReportBox(nullptr, self.text_);
    }
    return 0;
  }

  HANDLE dialog_wanted_ = nullptr;
  HANDLE box_prepared_ = nullptr;
  HANDLE alarm_ = nullptr;
  wchar_t text_[kTextSize] = {};
};

DWORD WINAPI RunWatchdog(void* system) { MeterCallWatchdog().Run(*static_cast<WindowsWatchdogSystem*>(system)); }

}  // namespace

void ShowReportBox(HWND owner, const wchar_t* text) {
  const DWORD thread = GetCurrentThreadId();
  const HHOOK hooks[] = {SetWindowsHookExW(WH_CBT, NoteReportShown, nullptr, thread),
                         SetWindowsHookExW(WH_CALLWNDPROC, NoteSentCommand, nullptr, thread),
                         SetWindowsHookExW(WH_GETMESSAGE, NotePostedCommand, nullptr, thread)};
  const UINT placement = owner == nullptr ? MB_TOPMOST | MB_SETFOREGROUND : 0;
  MessageBoxW(owner, text, L"tickmeter", MB_OK | MB_ICONERROR | placement);
  for (const HHOOK hook : hooks) {
    if (hook != nullptr) UnhookWindowsHookEx(hook);
  }
  NoteReportDismissed();
}

void StartCallWatchdog() {
  static WindowsWatchdogSystem system;
  if (!system.Prepare()) return;
  MeterCallWatchdog().UseAlarm(system);
  measure::StartReportWriter();
  measure::NoticeReportsWith(NoteReportBegun);
  CreateThread(nullptr, 0, RunWatchdog, &system, 0, nullptr);
}

void EndAfterFailure(int exit_status) {
  // No DLL_PROCESS_DETACH, no C runtime exit: the report is out through
  // WriteFile already.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exit_status));
  ExitThread(static_cast<DWORD>(exit_status));  // not reached: the process is gone
}

}  // namespace window
