#pragma once
// COM on the UI thread, for the accessibility service that names the boxes:
// initialised for as long as the object lives, which must outlive the window.
#include <windows.h>
#include <objbase.h>

namespace window_win32 {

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

}  // namespace window_win32
