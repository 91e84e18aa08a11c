/*
 * Hosts the shared Form1 in a Win32 window. Open registers the class and creates the window, and
 * the window's creation message builds Form1 and the three edit boxes. RunMessageLoop pumps
 * messages through the dialog manager until WM_QUIT. The static window procedure finds this object
 * through the pointer kept in GWLP_USERDATA. Teardown runs in two steps: WM_DESTROY stops the
 * timer, clears the annotations, drops Form1 and posts the exit status; WM_NCDESTROY then detaches
 * the handle and the boxes.
 */
#include "form1_window.h"

#include <windowsx.h>
#include <mmsystem.h>

#include "control_ids.h"
#include "form_description.h"
#include "report_box.h"
#include "resource_ids.h"
#include "system_compat.h"
#include "wide_text.h"

namespace window_win32 {
namespace {

// Only WM_TIMER with this ID reaches Form1, and each arming with the same ID replaces any pending
// timer.
constexpr UINT_PTR kTimer1Id = 1;
constexpr DWORD kFormStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kFormExtendedStyle = 0;
constexpr DWORD kBoxStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_RIGHT | ES_AUTOHSCROLL;
constexpr DWORD kBoxExtendedStyle = WS_EX_CLIENTEDGE;

static_assert(window::kForm1.background_system_colour == COLOR_HIGHLIGHT,
              "the description's system colour numbers are Win32's");

}  // namespace

Form1Window::Form1Window(HINSTANCE instance) : instance_(instance) {}

// DestroyWindow runs OnDestroy and OnNcDestroy before it returns; the LowerTimerResolution call
// that follows covers a window that was never created.
Form1Window::~Form1Window() {
  if (window_ != nullptr) DestroyWindow(window_);
  LowerTimerResolution();
  if (box_font_ != nullptr) DeleteObject(box_font_);
}

bool Form1Window::Open(int show_command) {
  const std::wstring class_name = WideText(window::kForm1.name);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProcedure;
  window_class.hInstance = instance_;
  window_class.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(IDI_TICKMETER));
  window_class.hIconSm = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(IDI_TICKMETER), IMAGE_ICON,
                                                       GetSystemMetrics(SM_CXSMICON),
                                                       GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A class brush may be given as a system colour index plus one; the +1 keeps index 0 from
  // reading as a null brush.
  window_class.hbrBackground =
      reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(window::kForm1.background_system_colour + 1));
  window_class.lpszClassName = class_name.c_str();
  if (RegisterClassExW(&window_class) == 0) return false;

  // The client area is converted at the system DPI and then grown by that DPI's frame, so it is
  // the client area, not the outer window, that matches kForm1.
  dpi_ = SystemDpi();
  const RECT frame =
      FrameAround(window::ToPixels(window::kForm1.client_area, dpi_), dpi_, kFormStyle, kFormExtendedStyle);
  // Passing this as the creation parameter lets WindowProcedure bind the object in WM_NCCREATE;
  // OnCreate runs before CreateWindowExW returns, and a FALSE from it makes this call return null.
  const HWND window = CreateWindowExW(
      kFormExtendedStyle, class_name.c_str(), WideText(window::kForm1.caption).c_str(), kFormStyle, frame.left,
      frame.top, frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance_, this);
  if (window == nullptr) return false;
  ShowWindow(window, show_command);
  UpdateWindow(window);
  // With a null control, GetNextDlgTabItem gives the first tab stop, which is the top of the
  // z-order that CreateBoxes stacked.
  SetFocus(GetNextDlgTabItem(window, nullptr, FALSE));
  return true;
}

int Form1Window::RunMessageLoop() {
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (window_ != nullptr && IsDialogMessageW(window_, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // After WM_QUIT the status comes from PostQuitMessage, to which OnDestroy passes exit_status_;
  // if GetMessageW fails with -1, exit_status_ is returned directly.
  return message.message == WM_QUIT ? static_cast<int>(message.wParam) : exit_status_;
}

measure::MeterBoxes Form1Window::Boxes() { return {cnt_, onesamp_, ave_}; }

void Form1Window::ArmTimer1(std::chrono::milliseconds delay) {
  // The same ID replaces the timer that has just fired.
  SetPreciseTimer(window_, kTimer1Id, static_cast<UINT>(delay.count()));
}

void Form1Window::StopTimer1() {
  if (window_ != nullptr) KillTimer(window_, kTimer1Id);
  LowerTimerResolution();
}

void Form1Window::Sleep(Clock::duration duration) { PreciseSleep(duration); }

void Form1Window::RaiseTimerResolution() {
  // Only a successful timeBeginPeriod sets the flag, so each raise that took effect is ended once,
  // and only once.
  if (!timer_resolution_raised_) timer_resolution_raised_ = timeBeginPeriod(1) == TIMERR_NOERROR;
}

void Form1Window::ShowFailureReport(const std::string& message) {
  ShowReportBox(window_, WideText(message).c_str());
}

// With a window, DestroyWindow leads to OnDestroy, which posts the quit with exit_status_; without
// one, the quit is posted here.
void Form1Window::EndProgram(int exit_status) {
  exit_status_ = exit_status;
  if (window_ != nullptr) {
    DestroyWindow(window_);
  } else {
    PostQuitMessage(exit_status);
  }
}

LRESULT CALLBACK Form1Window::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE is the first message that carries the creation parameter; messages that come
  // before it find no pointer and go to DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Form1Window*>(reinterpret_cast<LPCREATESTRUCTW>(lparam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Form1Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return self->HandleMessage(window, message, wparam, lparam);
}

// HANDLE_MSG expects the parameters to be named wParam and lParam.
LRESULT Form1Window::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    HANDLE_MSG(window, WM_CREATE, OnCreate);
    HANDLE_MSG(window, WM_TIMER, OnTimer);
    HANDLE_MSG(window, WM_DPICHANGED, OnDpiChanged);
    HANDLE_MSG(window, WM_DESTROY, OnDestroy);
    HANDLE_MSG(window, WM_NCDESTROY, OnNcDestroy);
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Set-up order: Form1, then Timer1 (running from here on), then the boxes.
BOOL Form1Window::OnCreate(HWND window, LPCREATESTRUCTW /*create*/) {
  form_ = window::Form1::Create(*this, tick::kWin32TimerSettings);
  return CreateBoxes(window) ? TRUE : FALSE;
}

void Form1Window::OnTimer(HWND window, UINT id) {
  if (id != kTimer1Id) return;
  KillTimer(window, kTimer1Id);  // one-shot: the tick re-arms it
  if (form_) form_->OnTimer1();
}

// The window is resized from kForm1's client area at the new DPI rather than scaled from its
// current size, so a size the user set is replaced; only the suggested position is kept.
void Form1Window::OnDpiChanged(HWND window, int dpi, const RECT* suggested) {
  dpi_ = dpi;
  const window::PixelRect client = window::ToPixels(window::kForm1.client_area, dpi_);
  const RECT frame = FrameAround({0, 0, client.width, client.height}, dpi_, kFormStyle, kFormExtendedStyle);
  SetWindowPos(window, nullptr, suggested->left, suggested->top, frame.right - frame.left,
               frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
  LayOutBoxes(window);
}

void Form1Window::OnDestroy(HWND window) {
  StopTimer1();
  // The boxes outlive this message by a little: their annotations go first.
  for (const window::DisplayBoxDescription& box : window::kForm1.boxes) {
    // GetDlgItem returns null for a box that was never created, and that box is skipped.
    if (const HWND control = GetDlgItem(window, BoxControlId(box.name))) accessible_names_.Clear(control);
  }
  // A tick that is running keeps its own reference until it returns.
  form_.reset();
  PostQuitMessage(exit_status_);
}

void Form1Window::OnNcDestroy(HWND window) {
  // Once the pointer is cleared, any later message for this handle goes to DefWindowProcW.
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  window_ = nullptr;
  for (EditBox* box : {&cnt_, &onesamp_, &ave_}) box->Attach(nullptr);
}

bool Form1Window::CreateBoxes(HWND window) {
  for (const window::DisplayBoxDescription& box : window::kForm1.boxes) {
    const HWND control =
        CreateWindowExW(kBoxExtendedStyle, L"EDIT", L"", kBoxStyle, 0, 0, 0, 0, window,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(BoxControlId(box.name))), instance_, nullptr);
    if (control == nullptr) return false;
    BoxNamed(box.name).Attach(control);
    accessible_names_.Annotate(control, box.accessible_name, box.accessible_description);
  }
  LayOutBoxes(window);
  // The dialog manager tabs through the children in z-order: stack them in tab order.
  HWND previous = HWND_TOP;
  for (const window::DisplayBoxDescription& box : window::BoxesInTabOrder(window::kForm1)) {
    const HWND control = GetDlgItem(window, BoxControlId(box.name));
    // Each control is placed just below the previous one, and the first goes to the top; for
    // example, tab order A, B, C gives z-order A, B, C, so Tab moves A to B to C.
    SetWindowPos(control, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    previous = control;
  }
  return true;
}

// Places the boxes and sets their font at the current DPI.
void Form1Window::LayOutBoxes(HWND window) {
  // The new font is set on every box before the old one is deleted, so no box holds a deleted
  // font.
  const HFONT old_font = box_font_;
  box_font_ = CreateBoxFont(dpi_);
  for (const window::DisplayBoxDescription& box : window::kForm1.boxes) {
    const HWND control = GetDlgItem(window, BoxControlId(box.name));
    const window::PixelRect place = window::ToPixels(box.rect, dpi_);
    SetWindowPos(control, nullptr, place.left, place.top, place.width, place.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowFont(control, box_font_, TRUE);
  }
  if (old_font != nullptr) DeleteObject(old_font);
}

EditBox& Form1Window::BoxNamed(std::string_view name) {
  if (name == "cnt") return cnt_;
  if (name == "onesamp") return onesamp_;
  return ave_;
}

void Form1Window::LowerTimerResolution() {
  // Clearing the flag means the second of two calls, such as StopTimer1 followed by the
  // destructor, ends nothing.
  if (timer_resolution_raised_) timeEndPeriod(1);
  timer_resolution_raised_ = false;
}

}  // namespace window_win32
