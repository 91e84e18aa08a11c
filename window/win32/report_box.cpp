#include "report_box.h"

#include <algorithm>
#include <cstddef>

namespace window_win32 {
namespace {

// The report box on the screen (one at a time).
HWND report_box = nullptr;

void NoteReportShown() {
  watchdog::MeterCallWatchdog().ReportShown();
  watchdog::WakeCallWatchdog();
}

void NoteReportDismissed() {
  watchdog::MeterCallWatchdog().ReportDismissed();
  watchdog::WakeCallWatchdog();
}

// The box's activation is the first moment it is on the screen.
LRESULT CALLBACK NoteActivation(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE && report_box == nullptr) {
    report_box = reinterpret_cast<HWND>(wparam);
    NoteReportShown();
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

// A dialog without controls in its template: they are made as windows and
// laid out in pixels once the text is known.
struct BoxTemplate {
  DLGTEMPLATE dialog;
  WORD menu;
  WORD window_class;
  wchar_t title[sizeof "tickmeter"];
};
static_assert(offsetof(BoxTemplate, menu) == sizeof(DLGTEMPLATE), "the menu follows the dialog's header");

// The static control that a message box shows its text in has this ID too.
constexpr int kTextId = 0xFFFF;
// How wide the text runs before it wraps, in average characters.
constexpr int kTextColumns = 72;
// Laid out and painted while the box is prepared: every kind of character
// that a report holds (words, quotes, digits, a path, a line end).
constexpr wchar_t kSampleReport[] =
    L"The counter library \"Vantrel.dll\" has not returned from \"ReadTicks\" for 10 s: the file "
    L"C:\\meter\\Vantrel.dll.\nThis usually means that it waits (for a device); ask its maker.";

}  // namespace

void ShowReportBox(HWND owner, const wchar_t* text) {
  const DWORD thread = GetCurrentThreadId();
  const HHOOK hooks[] = {SetWindowsHookExW(WH_CBT, NoteActivation, nullptr, thread),
                         SetWindowsHookExW(WH_CALLWNDPROC, NoteSentCommand, nullptr, thread),
                         SetWindowsHookExW(WH_GETMESSAGE, NotePostedCommand, nullptr, thread)};
  const UINT placement = owner == nullptr ? MB_TOPMOST | MB_SETFOREGROUND : 0;
  MessageBoxW(owner, text, L"tickmeter", MB_OK | MB_ICONERROR | placement);
  for (const HHOOK hook : hooks) {
    if (hook != nullptr) UnhookWindowsHookEx(hook);
  }
  NoteReportDismissed();
}

bool ReportBoxDialog::Prepare() {
  wanted_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  box_prepared_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const bool started = wanted_ != nullptr && box_prepared_ != nullptr &&
                       CreateThread(nullptr, 0, ShowWhenWanted, this, 0, nullptr) != nullptr;
  // Before the first call, whose library may hold the loader's lock from
  // then on.
  if (started) WaitForSingleObject(box_prepared_, kBoxPrepareLimit);
  return started;
}

void ReportBoxDialog::Start(const char* text) {
  if (MultiByteToWideChar(CP_UTF8, 0, text, -1, text_, kTextSize) == 0) text_[kTextSize - 1] = L'\0';
  SetEvent(wanted_);
}

DWORD WINAPI ReportBoxDialog::ShowWhenWanted(void* context) {
  auto& self = *static_cast<ReportBoxDialog*>(context);
  PreparedReportBox box;
  const bool prepared = box.Prepare();
  SetEvent(self.box_prepared_);
  if (prepared) {
    box.ShowWhenSet(self.wanted_, self.text_, NoteReportShown, NoteReportDismissed);
  } else {
    WaitForSingleObject(self.wanted_, INFINITE);
    ShowReportBox(nullptr, self.text_);
  }
  return 0;
}

bool PreparedReportBox::Prepare() {
  alignas(DWORD) static const BoxTemplate kTemplate{
      {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, WS_EX_TOPMOST, 0, 0, 0, 0, 0}, 0, 0, L"tickmeter"};
  box_ = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), &kTemplate.dialog, nullptr, Procedure,
                                    reinterpret_cast<LPARAM>(this));
  if (box_ == nullptr) return false;
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    font_ = CreateFontIndirectW(&metrics.lfMessageFont);
  }
  if (font_ == nullptr) font_ = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  icon_ = CreateWindowExW(0, L"STATIC", nullptr, WS_CHILD | WS_VISIBLE | SS_ICON, 0, 0, 0, 0, box_, nullptr,
                          nullptr, nullptr);
  text_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, box_,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTextId)), nullptr, nullptr);
  ok_ = CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0, 0,
                        box_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), nullptr, nullptr);
  if (icon_ == nullptr || text_ == nullptr || ok_ == nullptr) return false;
  const auto error_icon = [](int size) {
    return reinterpret_cast<LPARAM>(LoadImageW(nullptr, reinterpret_cast<LPCWSTR>(IDI_ERROR), IMAGE_ICON,
                                               GetSystemMetrics(size), GetSystemMetrics(size), LR_SHARED));
  };
  SendMessageW(icon_, STM_SETICON, static_cast<WPARAM>(error_icon(SM_CXICON)), 0);
  // The window's own icons too, which the system would otherwise load from
  // resources as it shows the box.
  SendMessageW(box_, WM_SETICON, ICON_BIG, error_icon(SM_CXICON));
  SendMessageW(box_, WM_SETICON, ICON_SMALL, error_icon(SM_CXSMICON));
  SendMessageW(text_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  SendMessageW(ok_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  SendMessageW(box_, DM_SETDEFID, IDOK, 0);
  // Lays out and paints some text once now, unseen: whatever that does the
  // first time (a DLL function looked up, a delayed import bound) is done.
  LayOut(kSampleReport);
  PaintUnseen();
  return true;
}

void PreparedReportBox::PaintUnseen() const {
  RECT size{};
  GetWindowRect(box_, &size);
  const HDC screen = GetDC(box_);
  const HDC unseen = CreateCompatibleDC(screen);
  const HBITMAP canvas = CreateCompatibleBitmap(screen, size.right - size.left, size.bottom - size.top);
  const HGDIOBJ canvas_before = SelectObject(unseen, canvas);
  // Each window by itself: Wine's WM_PRINT leaves the children out.
  for (const HWND window : {box_, icon_, text_, ok_}) {
    SendMessageW(window, WM_PRINT, reinterpret_cast<WPARAM>(unseen), PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND);
  }
  SelectObject(unseen, canvas_before);
  DeleteObject(canvas);
  DeleteDC(unseen);
  ReleaseDC(box_, screen);
}

void PreparedReportBox::ShowWhenSet(HANDLE wanted, const wchar_t* text, void (*shown)(), void (*dismissed)()) {
  MSG message{};
  DWORD woke = 0;
  while ((woke = MsgWaitForMultipleObjects(1, &wanted, FALSE, INFINITE, QS_ALLINPUT)) == WAIT_OBJECT_0 + 1) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  if (woke != WAIT_OBJECT_0) WaitForSingleObject(wanted, INFINITE);

  dismissed_ = dismissed;
  SetWindowTextW(text_, text);
  LayOut(text);
  SetWindowPos(box_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  SetForegroundWindow(box_);
  SendMessageW(box_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(ok_), TRUE);
  UpdateWindow(box_);
  shown();
  while (!done_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (IsDialogMessageW(box_, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (!done_) dismissed();
}

INT_PTR CALLBACK PreparedReportBox::Procedure(HWND box, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(box, DWLP_USER, lparam);
    return FALSE;
  }
  auto* self = reinterpret_cast<PreparedReportBox*>(GetWindowLongPtrW(box, DWLP_USER));
  // OK, Enter, Escape and the close button all come as one of these.
  if (self == nullptr || message != WM_COMMAND || (LOWORD(wparam) != IDOK && LOWORD(wparam) != IDCANCEL)) {
    return FALSE;
  }
  if (!self->done_ && self->dismissed_ != nullptr) {
    self->done_ = true;
    self->dismissed_();
  }
  return TRUE;
}

void PreparedReportBox::LayOut(const wchar_t* text) {
  const HDC context = GetDC(text_);
  const HGDIOBJ font_before = SelectObject(context, font_);
  TEXTMETRICW font{};
  GetTextMetricsW(context, &font);
  RECT extent{0, 0, kTextColumns * font.tmAveCharWidth, 0};
  DrawTextW(context, text, -1, &extent, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
  SelectObject(context, font_before);
  ReleaseDC(text_, context);

  // In the proportions of a message box: a line's height around every part.
  const int margin = font.tmHeight;
  const SIZE icon{GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
  const SIZE button{12 * font.tmAveCharWidth, font.tmHeight * 7 / 4};
  const int text_left = margin + icon.cx + margin;
  const int body_height = std::max<int>(icon.cy, extent.bottom);
  const int button_top = margin + body_height + margin;
  RECT client{0, 0, std::max<int>(text_left + extent.right, button.cx) + margin, button_top + button.cy + margin};
  MoveWindow(icon_, margin, margin, icon.cx, icon.cy, FALSE);
  MoveWindow(text_, text_left, margin, extent.right, extent.bottom, FALSE);
  MoveWindow(ok_, client.right - margin - button.cx, button_top, button.cx, button.cy, FALSE);

  AdjustWindowRectEx(&client, static_cast<DWORD>(GetWindowLongW(box_, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(box_, GWL_EXSTYLE)));
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  SetWindowPos(box_, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + std::max<int>((work.bottom - work.top - height) / 2, 0), width, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace window_win32
