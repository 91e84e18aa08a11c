#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "call_watchdog.h"
#include "standard_error.h"

namespace watchdog {
namespace {

// A byte in this pipe wakes the watchdog thread: a failure report has begun,
// or the dialog's state has changed.
int wake_read = -1;
int wake_write = -1;

class PosixWatchdogSystem final : public WatchdogSystem, public CallAlarm {
 public:
  bool Prepare() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    wake_read = ends[0];
    wake_write = ends[1];
    alarm_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    return alarm_ >= 0;
  }

  Clock::time_point Now() override { return Clock::now(); }

  void WaitUntil(Clock::time_point until) override {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Now());
    pollfd wakes[] = {{wake_read, POLLIN, 0}, {alarm_, POLLIN, 0}};
    const int ready = poll(wakes, 2, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready <= 0) return;
    if (wakes[0].revents != 0) {
      char drained[16];
      while (read(wake_read, drained, sizeof drained) > 0) {
      }
    }
    if (wakes[1].revents != 0) {
      std::uint64_t expirations = 0;
      [[maybe_unused]] const ssize_t got = read(alarm_, &expirations, sizeof expirations);
    }
  }

  bool ReportWritten() override { return guard::ReportWrittenToStandardError(); }

  void WriteReport(std::string_view text) override { guard::WriteReportToStandardError(text); }

  void Arm(std::chrono::milliseconds after) override { SetAlarm(after); }
  void Disarm() override { SetAlarm(std::chrono::milliseconds::zero()); }

  void End() override { EndAfterFailure(1); }

 private:
  // A zero time disarms.
  void SetAlarm(std::chrono::milliseconds after) const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(after);
    itimerspec alarm{};
    alarm.it_value.tv_sec = seconds.count();
    alarm.it_value.tv_nsec = std::chrono::nanoseconds(after - seconds).count();
    timerfd_settime(alarm_, 0, &alarm, nullptr);
  }

  int alarm_ = -1;
};

}  // namespace

void StartCallWatchdog(ReportDialog* dialog) {
  static PosixWatchdogSystem system;
  if (!system.Prepare() || (dialog != nullptr && !dialog->Prepare())) return;
  MeterCallWatchdog().UseAlarm(system);
  guard::StartReportWriter();
  guard::NoticeReportsWith(WakeCallWatchdog);
  // Signals meant for the process go to the UI thread, never to the
  // watchdog: it starts with all of them blocked.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  std::thread([dialog] { MeterCallWatchdog().Run(system, dialog); }).detach();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void WakeCallWatchdog() {
  const char byte = 1;
  // Non-blocking: a full pipe already holds a wake.
  [[maybe_unused]] const ssize_t written = write(wake_write, &byte, 1);
}

void EndAfterFailure(int exit_status) {
  // The report went out through write(2), and the meter writes nothing
  // else: no C stream needs flushing, and a stream's lock may be the one
  // that the library holds.
  _exit(exit_status);
}

}  // namespace watchdog
