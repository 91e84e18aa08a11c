/*
 * Wraps system calls whose DPI-aware or finer-grained forms exist only on newer Windows. Each
 * function looks up its preferred call at run time through SystemFunction and falls back to an
 * older call when the lookup yields null. The DPI, frame and font helpers serve the form's layout;
 * the timer and sleep helpers serve its tick pacing.
 */
#include "system_compat.h"

namespace window_win32 {
namespace {

// A function of a system library that older Windows versions lack; null there.
template <typename Function>
Function SystemFunction(const wchar_t* module_name, const char* function_name) {
  // GetModuleHandleW only finds modules that are already loaded; it loads nothing.
  const HMODULE module = GetModuleHandleW(module_name);
  if (module == nullptr) return nullptr;
  // Through void(*)(), the one conversion between function types GCC accepts quietly.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, function_name)));
}

}  // namespace

int SystemDpi() {
  using GetDpiForSystemFunction = UINT(WINAPI*)();
  if (const auto get_dpi = SystemFunction<GetDpiForSystemFunction>(L"user32.dll", "GetDpiForSystem")) {
    return static_cast<int>(get_dpi());
  }
  const HDC screen = GetDC(nullptr);
  // Without GetDpiForSystem, the screen device context's logical pixels per inch stand in for the
  // system DPI.
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}

RECT FrameAround(const window::PixelRect& client, int dpi, DWORD style, DWORD extended_style) {
  RECT frame{client.left, client.top, client.left + client.width, client.top + client.height};
  using AdjustForDpiFunction = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  if (const auto adjust = SystemFunction<AdjustForDpiFunction>(L"user32.dll", "AdjustWindowRectExForDpi")) {
    adjust(&frame, style, FALSE, extended_style, static_cast<UINT>(dpi));
  } else {
    // The fallback measures the frame at the system's metrics and ignores dpi.
    AdjustWindowRectEx(&frame, style, FALSE, extended_style);
  }
  return frame;
}

HFONT CreateBoxFont(int dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  using ParametersForDpiFunction = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
  if (const auto parameters_for_dpi =
          SystemFunction<ParametersForDpiFunction>(L"user32.dll", "SystemParametersInfoForDpi")) {
    parameters_for_dpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, static_cast<UINT>(dpi));
  } else {
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  }
  return CreateFontIndirectW(&metrics.lfMessageFont);
}

UINT_PTR SetPreciseTimer(HWND window, UINT_PTR id, UINT delay_ms) {
  using SetCoalescableTimerFunction = UINT_PTR(WINAPI*)(HWND, UINT_PTR, UINT, TIMERPROC, ULONG);
  // The lookup is static, so it runs only once, on the first call.
  static const auto set_coalescable_timer =
      SystemFunction<SetCoalescableTimerFunction>(L"user32.dll", "SetCoalescableTimer");
  constexpr ULONG kNoCoalescing = 0xFFFFFFFF;  // TIMERV_NO_COALESCING
  // Without coalescing, the system does not delay the timer to batch it with others.
  if (set_coalescable_timer) return set_coalescable_timer(window, id, delay_ms, nullptr, kNoCoalescing);
  return SetTimer(window, id, delay_ms, nullptr);
}

void PreciseSleep(std::chrono::nanoseconds duration) {
  using HundredNanoseconds = std::chrono::duration<LONGLONG, std::ratio<1, 10'000'000>>;
  using DelayExecutionFunction = LONG(WINAPI*)(BOOLEAN alertable, PLARGE_INTEGER interval);
  static const auto delay_execution = SystemFunction<DelayExecutionFunction>(L"ntdll.dll", "NtDelayExecution");
  if (delay_execution == nullptr) {
    // The duration is rounded up to whole milliseconds so the sleep is never shorter than asked:
    // 1.2 ms becomes 2 ms.
    Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(duration).count()));
    return;
  }
  LARGE_INTEGER interval;
  // The duration is rounded up to 100 ns units, so 1250 ns becomes 13 units.
  interval.QuadPart = -std::chrono::ceil<HundredNanoseconds>(duration).count();  // negative: relative
  delay_execution(FALSE, &interval);
}

}  // namespace window_win32
