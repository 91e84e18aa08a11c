#pragma once
// Brings each tick of Timer1 onto its deadline (see TickSchedule), with a
// toolkit's timer, clock and sleep as TimerSettings describe them.
//
// Contract:
// - Construction arms Timer1 for the first deadline, one interval after
//   `start`.
// - Timer1's long wait (from the last tick) is aimed at `approach` before the
//   deadline, and a second, short one at `lead` before it. Where the long
//   waits have lately expired less late than the settings' prompt_long_wait
//   (the largest but one of the last kWaitsRemembered), the long wait is
//   aimed at `lead` plus that lateness instead, and the tick comes from that
//   one expiry.
// - The front hands every expiry of its one-shot Timer1 to TickDue. An expiry
//   well before the deadline only re-arms Timer1 (for the last stretch,
//   raising the timer resolution first where the settings say so) and returns
//   false. One within `lead` (plus a little) of the deadline, or past it,
//   waits for the deadline on the UI thread (a sleep, then a busy wait),
//   moves the schedule on and returns true: the tick runs now, never before
//   its deadline.
// - ReadingStarts and ReadingReturned, called as the counter call of a tick
//   starts and returns, time each reading on the SpanClock, which also
//   counts the time the system was suspended. ReadingReturned says whether
//   the reading came one interval after the one before it, within
//   kIntervalTolerance, both calls having returned within kIntervalTolerance
//   too (the first call binds the library before it reads, so its length
//   is not held against it). Only then does the sample between the two
//   readings span one interval.
// - A reading that does not, but whose call was prompt, anchors the
//   deadlines: the next is one interval after it returned, and every later
//   one a whole number of intervals after it. So the first reading (which
//   binds the counter library) does, and the first after a stall or a
//   suspend: the next sample spans one full interval.
// - The sleep before a deadline ends early by as much as the front's sleeps
//   have lately woken late (the largest but one of the last
//   kWaitsRemembered, the settings' sleep_lateness until then) plus the
//   settings' spin: the busy wait after it stays short wherever the system's
//   sleep is fine-grained, and still covers a sleep that ends on a clock
//   step. A wake later than the lead is a stall or a coarse clock (below),
//   not lateness to expect.
// - TickDone, after a tick that ran to its end, lowers a raised resolution
//   and arms Timer1 for the next deadline. A tick that blocks past a
//   deadline is followed by one late tick, whose reading anchors the
//   deadlines.
// - A sleep that overshoots by more than the settings' coarse_overshoot
//   soon after another one did (see kSleepsBetweenStalls) shows a clock that
//   runs in coarse steps: the next kTicksWithoutSleep ticks busy-wait
//   instead, and an overshoot of the next sleep starts that again. An
//   overshoot alone is a stall, and changes nothing.
// - LowerTimerResolution gives back a raised resolution at once (when the
//   ticks stop); the pacer arms nothing by itself afterwards.
#include <array>
#include <chrono>
#include <cstddef>

#include "span_clock.h"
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
  // The clock that each sample's span is measured on.
  virtual SpanClock::time_point SpanNow() { return SpanClock::now(); }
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

  // Ticks land within a millisecond of their deadlines, and within a
  // Windows clock step of 15.6 ms where the system ignores a raised
  // resolution; a stall or a suspend lasts hundreds of milliseconds or more.
  static constexpr std::chrono::milliseconds kIntervalTolerance{20};

  // How many ticks leave their sleep out once sleeps overshoot by more than
  // the settings' coarse_overshoot; the next one tries again.
  static constexpr int kTicksWithoutSleep = 60;
  // Stalls come alone: an overshoot that follows the one before with fewer
  // than this many sleeps between them that did not overshoot shows a
  // coarse clock.
  static constexpr int kSleepsBetweenStalls = 10;
  // How many of the latest waits of a kind tell how late the next one will end.
  static constexpr std::size_t kWaitsRemembered = 16;

  TickPacer(TickTimers& timers, const TimerSettings& settings, Clock::time_point start, Clock::duration interval);

  bool TickDue(Clock::time_point now);
  void ReadingStarts();
  bool ReadingReturned();
  void TickDone();
  void LowerTimerResolution();

  const TickSchedule& schedule() const { return schedule_; }

 private:
  void ArmTimer1(Clock::time_point now);
  void WaitUntil(Clock::time_point deadline);

  // How late the latest waits of one kind ended, the oldest overwritten first.
  class RecentLateness {
   public:
    explicit RecentLateness(Clock::duration guess) { lateness_.fill(guess); }
    void Note(Clock::duration lateness);
    // The largest but one: a single late end (a short stall) moves nothing.
    Clock::duration Expected() const;

   private:
    std::array<Clock::duration, kWaitsRemembered> lateness_;
    std::size_t next_ = 0;
  };

  TickTimers& timers_;
  const TimerSettings settings_;
  TickSchedule schedule_;
  bool first_call_ = true;
  SpanClock::time_point call_started_;
  // When the latest reading was taken, if its call was prompt.
  bool last_reading_timed_ = false;
  SpanClock::time_point last_reading_;
  bool resolution_raised_ = false;
  int ticks_without_sleep_ = 0;
  int sleeps_since_overshoot_ = kSleepsBetweenStalls;
  RecentLateness sleep_lateness_;
  RecentLateness long_wait_lateness_;
  // Whether Timer1, as last armed, is a long wait, and when it is due.
  bool long_wait_armed_ = false;
  Clock::time_point timer1_due_;
};

}  // namespace window
