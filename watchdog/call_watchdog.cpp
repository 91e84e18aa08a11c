#include "call_watchdog.h"

#include <algorithm>

#include "counter_call.h"
#include "library_report.h"
#include "standard_error.h"

namespace watchdog {
namespace {

// A report of a call that has not returned, of at most this many characters.
constexpr std::size_t kHangReportSize = 1536;

// Constant-initialized: the tick path reaches it without a guard.
constinit CallWatchdog meter_call_watchdog;

}  // namespace

void CallWatchdog::CallStarted(Clock::time_point now) {
  // Only the UI thread writes: no read-modify-write needed.
  calls_.store(calls_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  call_started_.store(Ticks(now), std::memory_order_release);
  if (alarm_ != nullptr) alarm_->Arm(kUnwatched);
}

void CallWatchdog::CallReturned() {
  call_started_.store(kNone, std::memory_order_relaxed);
  if (alarm_ != nullptr) alarm_->Disarm();
}

CallWatchdog::Decision CallWatchdog::Look(Clock::time_point now, bool report_written) {
  // How long this thread was held past its planned look: the process was
  // stopped or the machine suspended, and the library had no time to run.
  const bool looked_before = looked_;
  const Clock::duration held =
      looked_before && now - planned_look_ > kHeldAfter ? now - planned_look_ : Clock::duration::zero();
  looked_ = true;
  const auto decide = [this](Action action, Clock::time_point next_look) {
    planned_look_ = next_look;
    return Decision{action, next_look};
  };
  const Clock::time_point regular_look = now + kLookPeriod;

  if (report_started_ == kNone && report_written) report_started_ = Ticks(now);
  if (report_started_ != kNone) {
    report_started_ += held.count();
    if (report_dismissed_.load(std::memory_order_relaxed)) return decide(Action::kEnd, now);
    if (report_shown_.load(std::memory_order_relaxed)) return decide(Action::kWait, regular_look);
    const Clock::time_point give_up = Time(report_started_) + kReportShowLimit;
    if (now >= give_up) return decide(Action::kEnd, now);
    return decide(Action::kWait, std::min(give_up, regular_look));
  }

  const std::int64_t call = call_started_.load(std::memory_order_acquire);
  if (call == kNone) {
    watched_call_ = kNone;
    return decide(Action::kWait, regular_look);
  }
  if (call != watched_call_) {
    // Until now a stop could not be seen: the thread was to wake at its plan
    // or at the call's alarm, whichever came first, and a later wake shows
    // that it was held. Only the time before that wake counts, and a stop
    // that went unseen is allowed for in the limit.
    watched_call_ = call;
    const Clock::time_point alarm = Time(call) + kUnwatched;
    const Clock::time_point due = looked_before ? std::min(planned_look_, alarm) : alarm;
    const Clock::time_point ran_until = now - due > kHeldAfter ? due : now;
    call_ran_ = std::max(ran_until - Time(call), Clock::duration::zero());
  } else if (now - planned_look_ <= kHeldAfter) {
    call_ran_ += now - last_look_;
  }
  last_look_ = now;
  const Clock::duration left = kCallLimit + kUnseenStop - call_ran_;
  if (left <= Clock::duration::zero()) return decide(Action::kReportHang, now);
  return decide(Action::kWait, now + std::min<Clock::duration>(left, kCallLook));
}

void CallWatchdog::Run(WatchdogSystem& system, ReportDialog* dialog) {
  for (;;) {
    const Clock::time_point now = system.Now();
    const Decision decision = Look(now, system.ReportWritten());
    if (decision.action == Action::kEnd) {
      if (dialog != nullptr) dialog->Abandon();
      system.End();
    }
    if (decision.action == Action::kReportHang) {
      // Made when the meter started: nothing here allocates.
      static char text[kHangReportSize];
      guard::FixedText report(text, sizeof text);
      WriteHangReport(report, counter_call::CounterLibraryPath(), calls_.load(std::memory_order_relaxed) == 1);
      hang_reported_.store(true, std::memory_order_relaxed);
      system.WriteReport(report.view());
      report_started_ = Ticks(now);
      if (dialog != nullptr) {
        dialog->Start(report.c_str());
      } else {
        // Without a window the report is on standard error, and that is all.
        ReportDismissed();
      }
    } else {
      system.WaitUntil(decision.next_look);
    }
  }
}

void CallWatchdog::WriteHangReport(guard::FixedText& report, std::string_view path, bool first_call) {
  diagnosis::LibraryHangReport(report, counter_call::kCounterLibraryName.text, counter_call::kReadTicksName.text,
                               static_cast<std::uint32_t>(kCallLimit.count()), path, first_call);
}

CallWatchdog& MeterCallWatchdog() { return meter_call_watchdog; }

int EndOfRun(int exit_status) {
  if (exit_status != 0 || guard::ReportWrittenToStandardError())
    EndAfterFailure(exit_status != 0 ? exit_status : 1);
  return exit_status;
}

}  // namespace watchdog
