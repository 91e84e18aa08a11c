// The Win32 front's naive baseline, never shipped: the shipped Form1Window
// with Timer1 left idle, each tick driven instead by one plain periodic
// 1000 ms SetTimer at the system's own timer resolution. Every expiry is
// taken as a tick.
#include <windows.h>

#include "com_apartment.h"
#include "form1_window.h"
#include "form_description.h"

namespace {

window_win32::Form1Window* naive_form1 = nullptr;

void CALLBACK NaiveTick(HWND /*window*/, UINT /*message*/, UINT_PTR /*id*/, DWORD /*time*/) {
  window::Form1* form = naive_form1->form();
  if (form == nullptr) return;
  form->OnTimer1(form->schedule().next_deadline());
  naive_form1->StopTimer1();  // as the tick re-armed it
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*command_line*/, int show_command) {
  const window_win32::ComApartment com;
  window_win32::Form1Window form1(instance);
  if (!form1.Open(show_command)) return 1;
  form1.StopTimer1();
  naive_form1 = &form1;
  SetTimer(nullptr, 0, static_cast<UINT>(window::kForm1.timer_interval.count()), NaiveTick);
  return form1.RunMessageLoop();
}
