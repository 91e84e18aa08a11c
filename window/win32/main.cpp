// tickmeter.exe: opens Form1 and runs until it is closed. Reads no command line.
#include <windows.h>

#include "call_watchdog.h"
#include "com_apartment.h"
#include "form1_window.h"
#include "report_box.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*command_line*/, int show_command) {
  // Lives as long as the process: the watchdog's threads use it until the end.
  static window_win32::ReportBoxDialog report_dialog;
  watchdog::StartCallWatchdog(&report_dialog);
  const window_win32::ComApartment com;  // outlives the window
  window_win32::Form1Window form1(instance);
  if (!form1.Open(show_command)) return 1;
  // After a failure the library's exit-time code (DLL_PROCESS_DETACH) must not run.
  return watchdog::EndOfRun(form1.RunMessageLoop());
}
