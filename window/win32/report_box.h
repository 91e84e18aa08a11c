#pragma once
// The meter's failure report as a Windows message box, titled "tickmeter":
// the one that the UI thread shows, and the call watchdog's dialog.
#include <windows.h>

#include "call_watchdog.h"

namespace window_win32 {

// Shows `text` until the user dismisses it: modal to `owner`, or with no
// owner on top of every window. Tells MeterCallWatchdog() once the box is
// on the screen and once it has been dismissed, and wakes the watchdog.
void ShowReportBox(HWND owner, const wchar_t* text);

// The call watchdog's report box: made, hidden, by the thread that shows it,
// before the counter library is first called, and shown later on top of
// every window. A message box made only then would wait for the system
// loader's lock (its controls, text services and sounds come from DLLs)
// while a library's start-up code (DllMain) that never returns holds it;
// showing this one loads nothing. It looks and answers like a message box:
// the error icon, the text in a static control, an OK button, Enter, Escape
// and the close button.
class PreparedReportBox {
 public:
  PreparedReportBox() = default;
  PreparedReportBox(const PreparedReportBox&) = delete;
  PreparedReportBox& operator=(const PreparedReportBox&) = delete;

  // Makes the box and its controls, hidden; false where it could not.
  bool Prepare();

  // Answers the thread's messages (a hidden window still gets broadcasts)
  // until `wanted` is set, then shows `text` until the user dismisses it.
  // `shown` runs once the box is on the screen, `dismissed` once the user
  // has dismissed it.
  void ShowWhenSet(HANDLE wanted, const wchar_t* text, void (*shown)(), void (*dismissed)());

 private:
  static INT_PTR CALLBACK Procedure(HWND box, UINT message, WPARAM wparam, LPARAM lparam);
  // Fits the box to `text` and centres it on the screen's work area.
  void LayOut(const wchar_t* text);
  // Paints the box and its controls into a bitmap that nobody sees.
  void PaintUnseen() const;

  HWND box_ = nullptr;
  HWND icon_ = nullptr;
  HWND text_ = nullptr;
  HWND ok_ = nullptr;
  HFONT font_ = nullptr;
  void (*dismissed_)() = nullptr;
  bool done_ = false;
};

// The call watchdog's dialog. A message box may be shown from any thread:
// the watchdog's report is shown by a thread made for it when the meter
// starts, which prepares the box (a PreparedReportBox, or where that could
// not be made a message box made only then) and waits until Start, so that
// the watchdog's own thread keeps its deadlines meanwhile. Start copies the
// text and sets an event.
class ReportBoxDialog final : public watchdog::ReportDialog {
 public:
  ReportBoxDialog() = default;
  ReportBoxDialog(const ReportBoxDialog&) = delete;
  ReportBoxDialog& operator=(const ReportBoxDialog&) = delete;
  ~ReportBoxDialog() override = default;

  // Waits for the box to be prepared (kBoxPrepareLimit at most).
  bool Prepare() override;
  void Start(const char* text) override;

 private:
  static constexpr int kTextSize = 2048;
  static constexpr DWORD kBoxPrepareLimit = 5000;  // ms

  static DWORD WINAPI ShowWhenWanted(void* context);

  HANDLE wanted_ = nullptr;
  HANDLE box_prepared_ = nullptr;
  wchar_t text_[kTextSize] = {};
};

}  // namespace window_win32
