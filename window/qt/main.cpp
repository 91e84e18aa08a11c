// tickmeter: the meter window on Qt 6 Widgets, or with --print the meter
// without a window.
#include <QApplication>
#include <QIcon>

#include <csignal>
#include <optional>
#include <variant>

#include "call_watchdog.h"
#include "command_line.h"
#include "form1_widget.h"
#include "print_meter.h"
#include "report_dialog.h"
#include "report_process.h"

int main(int argc, char* argv[]) {
  // A reader of standard error that has gone (tickmeter 2>&1 | head -1)
  // fails the writes to it, Qt's warnings among them, and ends nothing.
  std::signal(SIGPIPE, SIG_IGN);
  // A report that the call watchdog shows in a process of its own.
  if (const std::optional<int> status = window_qt::ShowReportIfAsked(argc, argv)) return *status;
  // --help, --version and a missing display are answered before Qt starts.
  const std::variant<int, window_qt::MeterRun> command_line = window_qt::AnswerCommandLine(argc, argv);
  if (const int* exit_status = std::get_if<int>(&command_line)) return *exit_status;
  // Without a window, Qt is never started.
  if (const window_qt::MeterRun& run = *std::get_if<window_qt::MeterRun>(&command_line); run.print) {
    return window_print::RunPrintMeter(run.count);
  }
  // Qt sees only the program's name: its own options are not the meter's.
  int qt_argc = argc > 0 ? 1 : 0;
  window_qt::DisplayOpenWatch display_open_watch;
  QApplication app(qt_argc, argv);
  display_open_watch.Opened();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/tickmeter.png")));
  // Lets the desktop match the window to the installed desktop entry.
  QGuiApplication::setDesktopFileName(QStringLiteral(TICKMETER_APP_ID));
  // Lives as long as the process: the watchdog thread may use it until the end.
  static window_qt::ReportProcessDialog report_dialog;
  watchdog::StartCallWatchdog(&report_dialog);
  window_qt::Form1Widget form1;
  form1.show();
  // After a failure the library's exit-time code (its destructors) must not run.
  return watchdog::EndOfRun(QApplication::exec());
}
