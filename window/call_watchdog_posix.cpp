#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "call_watchdog.h"
#include "standard_error.h"

namespace window {
namespace {

// A byte in this pipe wakes the watchdog thread: a failure report has begun.
int report_begun_read = -1;
int report_begun_write = -1;

void NoteReportBegun() {
  const char byte = 1;
  // Non-blocking: a full pipe already holds a wake.
  [[maybe_unused]] const ssize_t written = write(report_begun_write, &byte, 1);
}

// The UI thread is inside the library and owns every widget, so the report
// is shown by a copy of the program started for it alone: a process with a
// heap and a toolkit of its own, whatever the library holds here.
class PosixWatchdogSystem final : public WatchdogSystem, public CallAlarm {
 public:
  PosixWatchdogSystem(CallWatchdog& watchdog, bool with_dialog) : watchdog_(watchdog), with_dialog_(with_dialog) {}

  // Everything the dialog needs, made while the meter starts.
  bool Prepare() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    report_begun_read = ends[0];
    report_begun_write = ends[1];
    alarm_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (alarm_ < 0) return false;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    meter_end_ = ends[0];
    // Above the descriptor that the dialog gets it as, so that the move
    // into place clears close-on-exec.
    dialog_end_ = fcntl(ends[1], F_DUPFD_CLOEXEC, kReportDescriptor + 1);
    close(ends[1]);
    // The meter's environment, the report process's variable in place of
    // any that the meter was given.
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
    // The dialog starts as a program does, not with this thread's signals
    // blocked.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Its standard error is not the meter's, which may block or have no
    // reader: the report is there already, and the dialog's own messages
    // must not hold it.
    return dialog_end_ >= 0 && posix_spawn_file_actions_init(&actions_) == 0 &&
           posix_spawn_file_actions_adddup2(&actions_, dialog_end_, kReportDescriptor) == 0 &&
           posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
           posix_spawnattr_init(&attributes_) == 0 &&
           posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
           posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
           posix_spawnattr_setsigdefault(&attributes_, &all) == 0;
  }

  Clock::time_point Now() override { return Clock::now(); }

  void WaitUntil(Clock::time_point until) override {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Now());
    // A negative descriptor is left out.
    pollfd wakes[] = {
        {report_begun_read, POLLIN, 0}, {alarm_, POLLIN, 0}, {dialog_open_ ? meter_end_ : -1, POLLIN, 0}};
    const int ready = poll(wakes, 3, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready <= 0) return;
    if (wakes[0].revents != 0) {
      char drained[16];
      while (read(report_begun_read, drained, sizeof drained) > 0) {
      }
    }
    if (wakes[1].revents != 0) {
      std::uint64_t expirations = 0;
      [[maybe_unused]] const ssize_t got = read(alarm_, &expirations, sizeof expirations);
    }
    if (wakes[2].revents == 0) return;
    char byte = 0;
    const ssize_t got = read(meter_end_, &byte, 1);
    if (got > 0) {
      watchdog_.ReportShown();
    } else if (got == 0 || errno != EINTR) {
      // The dialog process has ended: dismissed, or it could not show.
      dialog_open_ = false;
      watchdog_.ReportDismissed();
    }
  }

  bool ReportWritten() override { return measure::ReportWrittenToStandardError(); }

  void WriteReport(std::string_view text) override { measure::WriteReportToStandardError(text); }

  void StartDialog(const char* text) override {
    // Without a window the report is on standard error, and that is all.
    if (!with_dialog_) {
      watchdog_.ReportDismissed();
      return;
    }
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
    dialog_open_ =
        posix_spawn(&dialog_, "/proc/self/exe", &actions_, &attributes_, arguments, environment_.data()) == 0;
    // The report process holds the only copy of its end from now on: its
    // end shows as the end of the socket.
    close(dialog_end_);
    if (!dialog_open_) watchdog_.ReportDismissed();
  }

  void Arm(std::chrono::milliseconds after) override { SetAlarm(after); }
  void Disarm() override { SetAlarm(std::chrono::milliseconds::zero()); }

  void End() override {
    // A dialog that has not come up by now never will.
    if (dialog_open_) kill(dialog_, SIGKILL);
    EndAfterFailure(1);
  }

 private:
  // A zero time disarms.
  void SetAlarm(std::chrono::milliseconds after) const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(after);
    itimerspec alarm{};
    alarm.it_value.tv_sec = seconds.count();
    alarm.it_value.tv_nsec = std::chrono::nanoseconds(after - seconds).count();
    timerfd_settime(alarm_, 0, &alarm, nullptr);
  }

  CallWatchdog& watchdog_;
  const bool with_dialog_;
  int alarm_ = -1;
  int meter_end_ = -1;
  int dialog_end_ = -1;
  std::vector<char*> environment_;
  std::string socket_entry_;
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  pid_t dialog_ = 0;
  bool dialog_open_ = false;
};

void StartWatchdogThread(bool with_dialog) {
  static PosixWatchdogSystem system(MeterCallWatchdog(), with_dialog);
  if (!system.Prepare()) return;
  MeterCallWatchdog().UseAlarm(system);
  measure::StartReportWriter();
  measure::NoticeReportsWith(NoteReportBegun);
  // Signals meant for the process go to the UI thread, never to the
  // watchdog: it starts with all of them blocked.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  std::thread([] { MeterCallWatchdog().Run(system); }).detach();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

void StartCallWatchdog() { StartWatchdogThread(true); }

void StartCallWatchdogWithoutDialog() { StartWatchdogThread(false); }

void EndAfterFailure(int exit_status) {
  // The report went out through write(2), and the meter writes nothing
  // else: no C stream needs flushing, and a stream's lock may be the one
  // that the library holds.
  _exit(exit_status);
}

}  // namespace window
