#include "report_dialog.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <thread>

#include "report_process.h"

namespace window_qt {

bool ReportProcessDialog::Prepare() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  meter_end_ = ends[0];
  // Above the descriptor that the dialog gets it as, so that the move into
  // place clears close-on-exec.
  dialog_end_ = fcntl(ends[1], F_DUPFD_CLOEXEC, kReportDescriptor + 1);
  close(ends[1]);
  // The meter's environment, the report process's variable in place of any
  // that the meter was given.
  const std::string_view variable = kReportSocketVariable;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view name = *entry;
    if (!(name.starts_with(variable) && name.substr(variable.size()).starts_with('='))) {
      environment_.push_back(*entry);
    }
  }
  socket_entry_ = std::string(variable) + "=" + std::to_string(kReportDescriptor);
  environment_.push_back(socket_entry_.data());
  environment_.push_back(nullptr);
  // The dialog starts as a program does, not with the watchdog thread's
  // signals blocked.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // Its standard error is not the meter's, which may block or have no
  // reader: the report is there already, and the dialog's own messages must
  // not hold it.
  const bool prepared =
      dialog_end_ >= 0 && posix_spawn_file_actions_init(&actions_) == 0 &&
      posix_spawn_file_actions_adddup2(&actions_, dialog_end_, kReportDescriptor) == 0 &&
      posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
      posix_spawnattr_init(&attributes_) == 0 &&
      posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
      posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
      posix_spawnattr_setsigdefault(&attributes_, &all) == 0;
  if (!prepared) return false;
  // Signals meant for the process go to the UI thread, never to this one:
  // it starts with all of them blocked.
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, &all, &before);
  std::thread([this] { HearReportProcess(); }).detach();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return true;
}

void ReportProcessDialog::Start(const char* text) {
  // The socket holds far more than a report: nothing here waits.
  std::string_view unsent = text;
  while (!unsent.empty()) {
    const ssize_t sent = send(meter_end_, unsent.data(), unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;
    unsent.remove_prefix(static_cast<std::size_t>(sent));
  }
  shutdown(meter_end_, SHUT_WR);
  char program_name[] = "tickmeter";
  char* arguments[] = {program_name, nullptr};
  dialog_open_.store(
      posix_spawn(&dialog_, "/proc/self/exe", &actions_, &attributes_, arguments, environment_.data()) == 0);
  // The report process holds the only copy of its end from now on: its end,
  // or a start that failed, shows as the end of the socket.
  close(dialog_end_);
}

void ReportProcessDialog::Abandon() {
  // A dialog that has not come up by now never will.
  if (dialog_open_.load()) kill(dialog_, SIGKILL);
}

void ReportProcessDialog::HearReportProcess() {
  // Nothing arrives before Start: the meter holds the process's end until
  // then.
  for (;;) {
    char byte = 0;
    const ssize_t got = read(meter_end_, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got > 0) {
      watchdog::MeterCallWatchdog().ReportShown();
      watchdog::WakeCallWatchdog();
      continue;
    }
    // The report process has ended: dismissed, or it could not show.
    dialog_open_.store(false);
    watchdog::MeterCallWatchdog().ReportDismissed();
    watchdog::WakeCallWatchdog();
    return;
  }
}

}  // namespace window_qt
