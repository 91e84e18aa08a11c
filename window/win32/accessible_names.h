#pragma once
// Accessible names and descriptions for controls without a visible label,
// given by direct annotation (IAccPropServices::SetHwndPropStr): the
// standard accessible object of each control then announces them to screen
// readers, in this process and in theirs.
//
// Contract:
// - Needs COM initialised on the calling thread for as long as it lives.
// - Where the system has no annotation service (or COM is not initialised),
//   Annotate and Clear do nothing: the controls stay unnamed and the meter
//   runs on.
// - Clear the annotations of a control before it is destroyed.
#include <windows.h>

#include <string_view>

struct IAccPropServices;

namespace window_win32 {

class AccessibleNames {
 public:
  AccessibleNames();
  ~AccessibleNames();
  AccessibleNames(const AccessibleNames&) = delete;
  AccessibleNames& operator=(const AccessibleNames&) = delete;

  void Annotate(HWND control, std::string_view name, std::string_view description);
  void Clear(HWND control);

 private:
  IAccPropServices* services_ = nullptr;
};

}  // namespace window_win32
