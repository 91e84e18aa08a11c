#pragma once
// The meter's failure report as a Windows message box, titled "tickmeter".
#include <windows.h>

namespace window {

// Shows `text` until the user dismisses it: modal to `owner`, or with no
// owner on top of every window. Tells MeterCallWatchdog() once the box is
// on the screen and once it has been dismissed.
void ShowReportBox(HWND owner, const wchar_t* text);

}  // namespace window
