/*
 * Creates the in-process accessibility property service once per object and uses it to set or
 * remove the name and description that a control's client object reports. When creation fails, the
 * constructor leaves services_ null, and Annotate and Clear then return at once. The destructor
 * releases the interface only if it was obtained.
 */
#include "accessible_names.h"

// initguid.h first, so that oleacc.h defines the GUIDs it declares.
#include <initguid.h>
#include <oleacc.h>

#include <iterator>

#include "wide_text.h"

namespace window_win32 {
namespace {

// Clear removes exactly the two properties that Annotate sets, so this list must change whenever
// Annotate does.
const MSAAPROPID kAnnotatedProperties[] = {PROPID_ACC_NAME, PROPID_ACC_DESCRIPTION};

}  // namespace

AccessibleNames::AccessibleNames() {
  if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                              reinterpret_cast<void**>(&services_)))) {
    services_ = nullptr;
  }
}

AccessibleNames::~AccessibleNames() {
  if (services_ != nullptr) services_->Release();
}

void AccessibleNames::Annotate(HWND control, std::string_view name, std::string_view description) {
  if (services_ == nullptr) return;
  services_->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_NAME,
                            WideText(name).c_str());
  services_->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_DESCRIPTION,
                            WideText(description).c_str());
}

void AccessibleNames::Clear(HWND control) {
  if (services_ == nullptr) return;
  services_->ClearHwndProps(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, kAnnotatedProperties,
                            static_cast<int>(std::size(kAnnotatedProperties)));
}

}  // namespace window_win32
