// tickmeter.exe: opens Form1 and runs until it is closed. Reads no command line.
#include <windows.h>
#include <objbase.h>

#include "form1_window.h"

namespace {

// COM on the UI thread, for the accessibility service that names the boxes.
class ComApartment {
 public:
  ComApartment() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComApartment() {
    if (initialised_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialised_;
};

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*command_line*/, int show_command) {
  const ComApartment com;  // outlives the window
  window_win32::Form1Window form1(instance);
  if (!form1.Open(show_command)) return 1;
  return form1.RunMessageLoop();
}
