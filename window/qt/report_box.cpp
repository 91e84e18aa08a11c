#include "report_box.h"

#include <QMessageBox>
#include <QTimer>

namespace window_qt {

void ShowReportBox(const QString& text, QWidget* owner, void (*shown)()) {
  QMessageBox report(QMessageBox::Critical, QStringLiteral("tickmeter"), text, QMessageBox::Ok, owner);
  // With no window of its own to stand before (the meter's stands still
  // behind it), the report keeps itself in sight.
  if (owner == nullptr) report.setWindowFlag(Qt::WindowStaysOnTopHint);
  // Runs once the report's own event loop does: it is on the screen.
  QTimer::singleShot(0, &report, shown);
  report.exec();
}

}  // namespace window_qt
