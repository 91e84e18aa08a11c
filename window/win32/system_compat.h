#pragma once
// What newer Windows versions offer and older ones lack, in one place: each
// function uses the newer system call where the system has it and the older
// equivalent where it does not, so that the front itself reads the same on
// every version.
#include <windows.h>

#include <chrono>

#include "form_description.h"

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif
// The message cracker that windowsx.h lacks:
// void OnDpiChanged(HWND window, int dpi, const RECT* suggested)
#define HANDLE_WM_DPICHANGED(window, wParam, lParam, fn) \
  ((fn)((window), static_cast<int>(HIWORD(wParam)), reinterpret_cast<const RECT*>(lParam)), 0L)

namespace window_win32 {

// The system's dots per inch.
int SystemDpi();

// The outer rectangle of a window of these styles whose client area is `client`.
RECT FrameAround(const window::PixelRect& client, int dpi, DWORD style, DWORD extended_style);

// The system's message font at `dpi`: what dialogs show their controls in.
HFONT CreateBoxFont(int dpi);

// SetTimer for a timer that the system must not merge with others, or it
// drifts off its deadlines (SetCoalescableTimer says so where the system has it).
UINT_PTR SetPreciseTimer(HWND window, UINT_PTR id, UINT delay_ms);

// Sleep for a wait in 100 ns units: NtDelayExecution, which Sleep itself
// calls with whole milliseconds; Sleep, rounded up, where ntdll lacks it.
// The wait still ends on a step of the system clock.
void PreciseSleep(std::chrono::nanoseconds duration);

}  // namespace window_win32
