#include "print_meter.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string_view>

#include "call_watchdog.h"
#include "print_front.h"

namespace window_print {
namespace {

volatile std::sig_atomic_t stop_asked = 0;

void OnStopSignal(int /*signal*/) { stop_asked = 1; }

constexpr int kStopSignals[] = {SIGINT, SIGTERM};

// Blocks the stop signals except while the main loop waits, and catches
// them there: a tick, its line included, always runs to its end. Returns
// the signal mask to wait with.
sigset_t CatchStopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  for (const int signal : kStopSignals) sigaddset(&stop, signal);
  sigset_t waiting;
  pthread_sigmask(SIG_BLOCK, &stop, &waiting);
  for (const int signal : kStopSignals) {
    struct sigaction before {};
    sigaction(signal, nullptr, &before);
    // A shell starts a background job with SIGINT ignored: it stays so.
    if (before.sa_handler == SIG_IGN) continue;
    struct sigaction catcher {};
    catcher.sa_handler = OnStopSignal;
    sigemptyset(&catcher.sa_mask);
    sigaction(signal, &catcher, nullptr);
    sigdelset(&waiting, signal);
  }
  return waiting;
}

int WriteToStandardOutput(std::string_view line) {
  while (!line.empty()) {
    const ssize_t written = write(STDOUT_FILENO, line.data(), line.size());
    if (written >= 0) {
      line.remove_prefix(static_cast<std::size_t>(written));
    } else if (errno == EAGAIN) {
      // Someone made the shared output non-blocking: wait until it takes more.
      pollfd output{STDOUT_FILENO, POLLOUT, 0};
      poll(&output, 1, -1);
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// A pipe or a socket tells when its reader has gone; a terminal or a file
// has no reader to lose.
int DescriptorOfReader() {
  struct stat output {};
  if (fstat(STDOUT_FILENO, &output) != 0) return -1;
  return S_ISFIFO(output.st_mode) || S_ISSOCK(output.st_mode) ? STDOUT_FILENO : -1;
}

timespec ToTimespec(tick::ToolkitClock::duration duration) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(duration);
  return {static_cast<time_t>(seconds.count()),
          static_cast<long>(std::chrono::nanoseconds(duration - seconds).count())};
}

}  // namespace

int RunPrintMeter(std::optional<std::uint64_t> count) {
  const sigset_t waiting = CatchStopSignals();
  // No dialog: a report goes to standard error alone.
  watchdog::StartCallWatchdog(nullptr);

  PrintFront front(WriteToStandardOutput, count);
  front.Start();
  // With no events asked for, ppoll reports only that the reader has gone
  // (POLLERR for a pipe, POLLHUP for a socket); -1 leaves it out.
  pollfd reader{DescriptorOfReader(), 0, 0};
  while (!front.ended() && stop_asked == 0 && reader.revents == 0) {
    const std::optional<tick::ToolkitClock::time_point> due = front.Timer1Due();
    timespec timeout{};
    if (due) {
      const tick::ToolkitClock::duration left = *due - front.ToolkitNow();
      if (left <= tick::ToolkitClock::duration::zero()) {
        front.OnTimer1();
        continue;
      }
      timeout = ToTimespec(left);
    }
    ppoll(&reader, 1, due ? &timeout : nullptr, &waiting);
  }
  return watchdog::EndOfRun(front.ended().value_or(0));
}

}  // namespace window_print
