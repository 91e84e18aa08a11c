#include "report_process.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>

#include <cstring>

#include "call_watchdog.h"

namespace window {
namespace {

void TellMeterShown() {
  // Only into the pipe that the meter handed over, never into a file that
  // happens to be open as that descriptor.
  struct stat shown {};
  if (fstat(kReportShownDescriptor, &shown) == 0 && S_ISFIFO(shown.st_mode)) {
    static_cast<void>(write(kReportShownDescriptor, "!", 1));
  }
}

}  // namespace

std::optional<int> ShowReportIfAsked(int argc, char* argv[]) {
  if (argc != 3 || std::strcmp(argv[1], kShowReportOption) != 0) return std::nullopt;
  // A report of a meter that has been ended meanwhile goes with it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/tickmeter.png")));
  QMessageBox report(QMessageBox::Critical, QStringLiteral("tickmeter"), QString::fromUtf8(argv[2]),
                     QMessageBox::Ok);
  // The meter's window stands still behind it: keep the report in sight.
  report.setWindowFlag(Qt::WindowStaysOnTopHint);
  QTimer::singleShot(0, &report, TellMeterShown);
  report.exec();
  return 0;
}

}  // namespace window
