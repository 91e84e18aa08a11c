#include "report_process.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <QApplication>
#include <QIcon>

#include <cstring>

#include "call_watchdog.h"
#include "report_box.h"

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
  ShowReportBox(QString::fromUtf8(argv[2]), nullptr, TellMeterShown);
  return 0;
}

}  // namespace window
