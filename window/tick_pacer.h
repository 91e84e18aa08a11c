#pragma once
// Brings each tick of Timer1 onto its deadline (see TickSchedule), with a
// toolkit's timer, clock and sleep as TimerSettings describe them.
//
// Contract:
// - Construction arms Timer1 for the first deadline, one interval after
//   `start`.
// - The front hands every expiry of its one-shot Timer1 to TickDue. An expiry
//   well before the deadline only re-arms Timer1 (for the last stretch,
//   raising the timer resolution first where the settings say so) and returns
//   false. One within `lead` (plus a little) of the deadline, or past it,
//   waits for the deadline on the UI thread (a sleep, then a busy wait),
//   moves the schedule on and returns true: the tick runs now, never before
//   its deadline.
// - ReadingReturned, called as the counter reading of a tick returns, anchors
//   the deadlines: the second deadline is one interval after the first
//   tick's reading, not after the first deadline, so each sample spans one
//   full interval however long the first reading (which binds the counter
//   library) took.
// - TickDone, after a tick that ran to its end, lowers a raised resolution
//   and arms Timer1 for the next deadline. A tick that blocks past a
//   deadline is followed by one late tick, then the deadlines again.
// - A sleep that overshoots by more than the settings' coarse_overshoot is
//   left out of the next kTicksWithoutSleep ticks, which busy-wait instead.
// - LowerTimerResolution gives back a raised resolution at once (when the
//   ticks stop); the pacer arms nothing by itself afterwards.
#include <chrono>

#include "tick_schedule.h"
#include "timer_settings.h"

namespace window {

// What the pacer needs of a toolkit: Timer1, the clock, a sleep and the
// system's timer resolution.
class TickTimers {
 public:
  using Clock = TickSchedule::Clock;

  virtual ~TickTimers() = default;
  // One-shot: after `delay` the front hands one expiry to the pacer.
  virtual void ArmTimer1(std::chrono::milliseconds delay) = 0;
  // The clock that the deadlines are kept on.
  virtual Clock::time_point Now() { return Clock::now(); }
  // Blocks the UI thread for `duration`, a whole number of the settings'
  // sleep units, or longer.
  virtual void Sleep(Clock::duration duration) = 0;
  // Called in pairs, and only where the settings' raise_resolution is set.
  virtual void RaiseTimerResolution() {}
  virtual void LowerTimerResolution() {}
};

class TickPacer {
 public:
  using Clock = TickTimers::Clock;

  // How many ticks leave their sleep out after one that overshot by more
  // than the settings' coarse_overshoot; the next one tries again.
  static constexpr int kTicksWithoutSleep = 60;

  TickPacer(TickTimers& timers, const TimerSettings& settings, Clock::time_point start, Clock::duration interval);

  bool TickDue(Clock::time_point now);
  void ReadingReturned();
  void TickDone();
  void LowerTimerResolution();

  const TickSchedule& schedule() const { return schedule_; }

 private:
  void ArmTimer1(Clock::time_point now);
  void WaitUntil(Clock::time_point deadline);

  TickTimers& timers_;
  const TimerSettings settings_;
  TickSchedule schedule_;
  bool anchored_ = false;
  Clock::time_point first_reading_;
  bool resolution_raised_ = false;
  int ticks_without_sleep_ = 0;
};

}  // namespace window
