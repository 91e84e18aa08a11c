#pragma once
// The watchdog over the counter library: a thread of its own that ends the
// meter when the library has left it unable to end by itself.
//
// Contract:
// - The tick path marks each call of ReadTicks (the first one binds the
//   library) with CallStarted and CallReturned: one clock read and relaxed
//   atomic stores, nothing else. A call that returns or throws within
//   kCallLimit changes nothing.
// - A call that has not returned kCallLimit after it started is reported by
//   the watchdog thread in the one report form, naming the library file
//   (counter_call::CounterLibraryPath): on standard error, then in the front's
//   dialog (ReportDialog), shown while the UI thread is still inside the
//   library. A standard error that blocks holds the watchdog thread for
//   guard::kReportWriteWait at most (see standard_error.h). Once the
//   dialog is dismissed, or could not be shown, the meter ends with status 1
//   without waiting for the call. A meter without a window shows no dialog:
//   it ends as soon as the report is on standard error.
// - Only the time that the process ran counts towards kCallLimit: a stop of
//   any length (SIGSTOP and SIGCONT, a debugger, a frozen cgroup, a suspend)
//   during a call that runs less than kCallLimit never gives a report, and a
//   call that does run that long is reported within kCallLimit plus
//   kUnseenStop and a look of running time. As a call starts, the UI thread
//   arms an alarm (one system call, no wake) that wakes the watchdog
//   kUnwatched later, and disarms it as the call returns; from then on the
//   watchdog looks every kCallLook, and a look that comes more than
//   kHeldAfter later than planned shows a stop, whose whole gap since the
//   look before is left out. A stop within the first kUnwatched, or one that
//   delays a look by less than kHeldAfter, cannot be seen: kUnseenStop is
//   allowed for on top of kCallLimit.
// - Once any failure report has started (one written to standard error, by
//   any thread), the meter ends with status 1 if its dialog has not been
//   shown within kReportShowLimit (a library may have left the heap's lock
//   held), or at once when it has been dismissed.
// - The meter ends through EndAfterFailure: no exit-time code of the
//   library (its destructors, DLL_PROCESS_DETACH) runs again.
// - Everything the watchdog thread needs is made before the first call (the
//   report writer of standard_error.h and the front's dialog among it): it
//   allocates nothing and takes no lock of the C runtime while it reports.
// - The watchdog knows no front: each front's main hands its dialog to
//   StartCallWatchdog.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "fixed_text.h"

namespace watchdog {

// What the watchdog thread needs of the system; a test stands in for it.
class WatchdogSystem {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~WatchdogSystem() = default;
  virtual Clock::time_point Now() = 0;
  // Sleeps until `until`, or less when WakeCallWatchdog() is called or a
  // failure report begins.
  virtual void WaitUntil(Clock::time_point until) = 0;
  // Whether a failure report has been written to standard error.
  virtual bool ReportWritten() = 0;
  virtual void WriteReport(std::string_view text) = 0;
  [[noreturn]] virtual void End() = 0;
};

// How a front shows the watchdog's report while its UI thread is still
// inside the library: in a dialog of the front's own, which tells
// MeterCallWatchdog() through ReportShown once the report is on the screen
// and through ReportDismissed once it has been dismissed or could not come
// up, each followed by WakeCallWatchdog().
class ReportDialog {
 public:
  virtual ~ReportDialog() = default;
  // Makes all that Start needs, while the meter starts and before the first
  // call; false where it could not, and the meter then runs unwatched.
  virtual bool Prepare() = 0;
  // On the watchdog thread: starts showing `text` (UTF-8) and returns at
  // once. It allocates nothing and takes no lock of the C runtime, which the
  // library may hold.
  virtual void Start(const char* text) = 0;
  // The meter ends now: a dialog that is not on the screen by now never
  // will be.
  virtual void Abandon() {}
};

// Wakes the watchdog thread a while after a call started: armed and disarmed
// by the UI thread around every call, so it must cost no wake of its own.
class CallAlarm {
 public:
  virtual ~CallAlarm() = default;
  virtual void Arm(std::chrono::milliseconds after) = 0;
  virtual void Disarm() = 0;
};

class CallWatchdog {
 public:
  using Clock = WatchdogSystem::Clock;

  static constexpr std::chrono::seconds kCallLimit{10};
  static constexpr std::chrono::seconds kReportShowLimit{5};
  // The longest the watchdog thread sleeps while no call is running: a report
  // that begins wakes it at once, and a call's alarm wakes it kUnwatched
  // after the call started. Each wake costs processor time, so it comes only
  // when needed.
  static constexpr std::chrono::milliseconds kLookPeriod = kCallLimit;
  static constexpr std::chrono::milliseconds kUnwatched{250};
  static constexpr std::chrono::milliseconds kCallLook{250};
  // A wake this much later than planned means the thread was held.
  static constexpr std::chrono::milliseconds kHeldAfter{50};
  // The longest stop during a call that the watchdog may not see.
  static constexpr std::chrono::milliseconds kUnseenStop = kUnwatched + kHeldAfter;

  // Set before the first call; without one, the regular looks find a call.
  void UseAlarm(CallAlarm& alarm) { alarm_ = &alarm; }

  // The tick path, on the UI thread.
  void CallStarted() { CallStarted(Clock::now()); }
  void CallStarted(Clock::time_point now);
  void CallReturned();

  // The failure report, from whichever thread shows it.
  void ReportShown() { report_shown_.store(true, std::memory_order_relaxed); }
  void ReportDismissed() { report_dismissed_.store(true, std::memory_order_relaxed); }

  // Whether the watchdog has reported a call that did not return: for the
  // UI thread once that call has returned after all, which then calls the
  // library no more.
  bool HangReported() const { return hang_reported_.load(std::memory_order_relaxed); }

  // The watchdog thread's loop; returns only through system.End(). Without
  // a dialog, a report of its own ends the meter as soon as it is written,
  // as a dialog that could not come up does.
  [[noreturn]] void Run(WatchdogSystem& system, ReportDialog* dialog);

  enum class Action { kWait, kReportHang, kEnd };
  struct Decision {
    Action action;
    Clock::time_point next_look;
  };
  // One look of the watchdog thread at `now`: what to do, and when to look
  // again. `report_written`: a failure report is on standard error.
  Decision Look(Clock::time_point now, bool report_written);

  // The report of a call that has not returned: `path` the library file
  // (empty before the meter chose one), `first_call` whether the call also
  // loads the library.
  static void WriteHangReport(guard::FixedText& report, std::string_view path, bool first_call);

 private:
  static constexpr std::int64_t kNone = INT64_MIN;

  static std::int64_t Ticks(Clock::time_point time) { return time.time_since_epoch().count(); }
  static Clock::time_point Time(std::int64_t ticks) { return Clock::time_point(Clock::duration(ticks)); }

  // Written by the UI thread.
  std::atomic<std::int64_t> call_started_{kNone};
  std::atomic<std::uint32_t> calls_{0};
  std::atomic<bool> report_shown_{false};
  std::atomic<bool> report_dismissed_{false};
  // Written by the watchdog thread.
  std::atomic<bool> hang_reported_{false};

  CallAlarm* alarm_ = nullptr;

  // The watchdog thread's own.
  std::int64_t watched_call_ = kNone;
  // How long the watched call has run, as of the last look.
  Clock::duration call_ran_{};
  Clock::time_point last_look_{};
  Clock::time_point planned_look_{};
  bool looked_ = false;
  std::int64_t report_started_ = kNone;
};

// The one watchdog of the meter's process.
CallWatchdog& MeterCallWatchdog();

// Per system (call_watchdog_posix.cpp, call_watchdog_windows.cpp).
//
// Starts the watchdog thread over MeterCallWatchdog(), with all it needs and
// `dialog` prepared: the front's dialog, or none for a meter without a
// window (tickmeter --print), whose reports go to standard error alone.
void StartCallWatchdog(ReportDialog* dialog);
// Wakes the watchdog thread at once: for a dialog whose state has changed.
// From any thread; it allocates nothing and takes no lock.
void WakeCallWatchdog();
// Ends the process at once with `exit_status`, running no exit-time code:
// _exit on Linux, TerminateProcess on Windows.
[[noreturn]] void EndAfterFailure(int exit_status);

// The end of the program once its event loop has ended with `exit_status`:
// after any failure report (also one of a call that returned later, whose
// window was then closed) with status 1 through EndAfterFailure, so that no
// code of the library runs again; otherwise it returns `exit_status`, for
// the program to end with as usual.
int EndOfRun(int exit_status);

}  // namespace watchdog
