#pragma once
// The meter's failure report as a Qt message box, titled "tickmeter": one
// form for the meter's own report and for the report process's.
#include <QString>
#include <QWidget>

namespace window_qt {

// Shows `text` until the user dismisses it: modal to `owner`, or with no
// owner on top of every window. `shown` runs once the box is on the screen.
void ShowReportBox(const QString& text, QWidget* owner, void (*shown)());

}  // namespace window_qt
