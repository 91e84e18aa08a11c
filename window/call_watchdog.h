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
//   (measure::CounterLibraryPath): on standard error, then in a dialog shown
//   while the UI thread is still inside the library. A standard error that
//   blocks holds the watchdog thread for measure::kReportWriteWait at most
//   (see standard_error.h). Once the dialog is dismissed, or could not be
//   shown, the meter ends with status 1 without waiting for the call.
// - Time during which the watchdog thread itself did not run (the process
//   stopped, the machine suspended) does not count towards kCallLimit.
// - Once any failure report has started (one written to standard error, by
//   any thread), the meter ends with status 1 if its dialog has not been
//   shown within kReportShowLimit (a library may have left the heap's lock
//   held), or at once when it has been dismissed.
// - The meter ends through EndAfterFailure: no exit-time code of the
//   library (its destructors, DLL_PROCESS_DETACH) runs again.
// - Everything the watchdog thread needs is made before the first call (the
//   report writer of standard_error.h among it): it allocates nothing and
//   takes no lock of the C runtime while it reports.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "fixed_text.h"

namespace window {

// What the watchdog thread needs of the system; a test stands in for it.
class WatchdogSystem {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~WatchdogSystem() = default;
  virtual Clock::time_point Now() = 0;
  // Sleeps until `until`, or less when the dialog's state changes or a
  // failure report begins.
  virtual void WaitUntil(Clock::time_point until) = 0;
  // Whether a failure report has been written to standard error.
  virtual bool ReportWritten() = 0;
  virtual void WriteReport(std::string_view text) = 0;
  // Starts showing `text` in a dialog of its own and returns; the dialog
  // tells the watchdog when it is on the screen and when it is dismissed.
  virtual void StartDialog(const char* text) = 0;
  [[noreturn]] virtual void End() = 0;
};

class CallWatchdog {
 public:
  using Clock = WatchdogSystem::Clock;

  static constexpr std::chrono::seconds kCallLimit{10};
  static constexpr std::chrono::seconds kReportShowLimit{5};
  // The longest the watchdog thread sleeps: a call that started meanwhile is
  // still seen by its limit, and a report that begins wakes the thread at
  // once. Each wake costs processor time, so it comes only when needed.
  static constexpr std::chrono::milliseconds kLookPeriod = kCallLimit;
  // A wake this much later than planned means the thread was held.
  static constexpr std::chrono::milliseconds kHeldAfter{250};

  // The tick path, on the UI thread.
  void CallStarted() { CallStarted(Clock::now()); }
  void CallStarted(Clock::time_point now);
  void CallReturned() { call_started_.store(kNone, std::memory_order_relaxed); }

  // The failure report, from whichever thread shows it.
  void ReportShown() { report_shown_.store(true, std::memory_order_relaxed); }
  void ReportDismissed() { report_dismissed_.store(true, std::memory_order_relaxed); }

  // The watchdog thread's loop; returns only through system.End().
  [[noreturn]] void Run(WatchdogSystem& system);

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
  static void WriteHangReport(measure::FixedText& report, std::string_view path, bool first_call);

 private:
  static constexpr std::int64_t kNone = INT64_MIN;

  static std::int64_t Ticks(Clock::time_point time) { return time.time_since_epoch().count(); }
  static Clock::time_point Time(std::int64_t ticks) { return Clock::time_point(Clock::duration(ticks)); }

  // Written by the UI thread.
  std::atomic<std::int64_t> call_started_{kNone};
  std::atomic<std::uint32_t> calls_{0};
  std::atomic<bool> report_shown_{false};
  std::atomic<bool> report_dismissed_{false};

  // The watchdog thread's own.
  std::int64_t watched_call_ = kNone;
  Clock::duration held_during_call_{};
  Clock::time_point planned_look_{};
  bool looked_ = false;
  std::int64_t report_started_ = kNone;
};

// The one watchdog of the meter's process.
CallWatchdog& MeterCallWatchdog();

// Per system (call_watchdog_posix.cpp, call_watchdog_windows.cpp).
//
// Starts the watchdog thread over MeterCallWatchdog(), with all it needs.
void StartCallWatchdog();
// Ends the process at once with `exit_status`, running no exit-time code:
// _exit on Linux, TerminateProcess on Windows.
[[noreturn]] void EndAfterFailure(int exit_status);

// The program's internal option that shows a report in a process of its
// own: "<program> --show-report <text>". The dialog process tells the meter
// that the report is on the screen by writing a byte to its descriptor 3.
inline constexpr char kShowReportOption[] = "--show-report";
inline constexpr int kReportShownDescriptor = 3;

}  // namespace window
