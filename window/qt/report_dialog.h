#pragma once
// The Linux meter's side of its report process (report_process.h): the call
// watchdog's dialog, shown by a copy of the program started for it alone.
//
// The UI thread is inside the library and owns every widget, so the report
// is shown by a process with a heap and a toolkit of its own, whatever the
// library holds here. Prepare makes the socket pair, the report process's
// environment and spawn settings, and a thread that hears the process (its
// one byte once the report is on the screen, the socket's end once it has
// gone or could not start) and tells MeterCallWatchdog(). Start sends the
// text and starts the process: one posix_spawn, nothing allocated. Abandon
// kills a process whose dialog has not been dismissed.
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

#include "call_watchdog.h"

namespace window_qt {

class ReportProcessDialog final : public watchdog::ReportDialog {
 public:
  ReportProcessDialog() = default;
  ReportProcessDialog(const ReportProcessDialog&) = delete;
  ReportProcessDialog& operator=(const ReportProcessDialog&) = delete;
  ~ReportProcessDialog() override = default;

  bool Prepare() override;
  void Start(const char* text) override;
  void Abandon() override;

 private:
  // On a thread of its own, until the report process has ended.
  void HearReportProcess();

  int meter_end_ = -1;
  int dialog_end_ = -1;
  std::vector<char*> environment_;
  std::string socket_entry_;
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  pid_t dialog_ = 0;
  // Set once the process has started; cleared by the hearing thread once
  // it has ended.
  std::atomic<bool> dialog_open_{false};
};

}  // namespace window_qt
