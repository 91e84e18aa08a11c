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
//   starts and returns, time each reading on the pacing clock. A reading is
//   on time if its call returned within the settings' reading_tolerance T of
//   its tick's deadline: ticks are never early, so it was taken within T of
//   it. ReadingReturned says whether the sample that the reading ends counts:
//   the reading is on time, the one before it was on time or anchored the
//   deadlines, and the system was not suspended between them. Within a run
//   of samples that count, every reading is taken within T after its
//   deadline, so the run's samples add up to its intervals' counts within T
//   however its ticks and calls were late, and a sample dropped after it
//   leaves no lateness behind.
// - A reading that is not on time (or follows a suspend), but whose call took
//   no longer than T, anchors the deadlines: the next is one interval after
//   its call started, and every later one a whole number of intervals after
//   it. So does the first reading (which binds the counter library, so its
//   length is not held against it; the next deadline is one interval after
//   it returned), and the first after a stall or a suspend: the next sample
//   spans one full interval. A call that took longer read the counter at a
//   moment nobody knows: the samples on both sides of it are dropped.
// - last_reading() says why the latest reading's sample does not count, if
//   it does not, and by how much: for a front that shows it.
// - Timer1 and the sleeps wait on the toolkit's clock, which the system may
//   slew (CLOCK_MONOTONIC on Linux, by up to 8 %): their delays are
//   converted at the rate that it has kept against the pacing clock over the
//   last tick.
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

#include "pacing_clock.h"
#include "tick_schedule.h"
#include "timer_settings.h"

namespace tick {

// What the pacer needs of a toolkit: Timer1, the clocks, a sleep and the
// system's timer resolution.
class TickTimers {
 public:
  using Clock = TickSchedule::Clock;

  virtual ~TickTimers() = default;
  // One-shot: after `delay` on the toolkit's clock the front hands one
  // expiry to the pacer.
  virtual void ArmTimer1(std::chrono::milliseconds delay) = 0;
  // The clock that the deadlines are kept and the readings timed on.
  virtual Clock::time_point Now() { return Clock::now(); }
  // The clock that Timer1 and Sleep wait on.
  virtual ToolkitClock::time_point ToolkitNow() { return ToolkitClock::now(); }
  // How long the system has been suspended so far, which Now() leaves out.
  virtual Clock::duration Suspended() { return TimeSuspended(); }
  // Blocks the UI thread for `duration` of the toolkit's clock, a whole
  // number of the settings' sleep units, or longer.
  virtual void Sleep(Clock::duration duration) = 0;
  // Called in pairs, and only where the settings' raise_resolution is set.
  virtual void RaiseTimerResolution() {}
  virtual void LowerTimerResolution() {}
};

// Whether the sample that a reading ends counts and, if not, why.
struct ReadingTiming {
  enum class Verdict {
    kCounts,
    kFirstReading,   // no sample before it
    kSlowCall,       // its call took longer than the tolerance: `by`
    kAfterSlowCall,  // the call before it did
    kSuspended,      // the system was suspended since the reading before, for `by`
    kLate,           // its call returned `by` after its tick's deadline, past the tolerance
  };
  Verdict verdict = Verdict::kFirstReading;
  TickTimers::Clock::duration by{};
};

class TickPacer {
 public:
  using Clock = TickTimers::Clock;

  // Two reads of the clocks that show a suspend differ by this much at most.
  static constexpr std::chrono::milliseconds kSuspendTolerance{1};
  // The toolkit's clock is slewed by 8.3 % at most (chrony's limit).
  static constexpr double kLargestSlew = 0.1;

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

  const ReadingTiming& last_reading() const { return last_reading_; }
  const TickSchedule& schedule() const { return schedule_; }

 private:
  void ArmTimer1(Clock::time_point now);
  void WaitUntil(Clock::time_point deadline);
  ReadingTiming Judged(bool counts, bool prompt, Clock::time_point returned,
                       Clock::duration suspended_since) const;
  void MeasureToolkitRate(Clock::time_point now);
  Clock::duration ToToolkit(Clock::duration paced) const;
  Clock::duration FromToolkit(Clock::duration toolkit) const;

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
  // The deadline of the tick that runs now, and when its call started.
  Clock::time_point reading_deadline_;
  Clock::time_point call_started_;
  // Whether the latest reading was on time or anchored the deadlines, and
  // how long the system had been suspended as it returned.
  bool last_reading_counts_ = false;
  Clock::duration suspended_at_last_reading_{};
  ReadingTiming last_reading_;
  // Toolkit clock time per pacing clock time, measured since `rate_from_`.
  double toolkit_rate_ = 1.0;
  Clock::time_point rate_from_;
  ToolkitClock::time_point rate_from_toolkit_;
  bool resolution_raised_ = false;
  int ticks_without_sleep_ = 0;
  int sleeps_since_overshoot_ = kSleepsBetweenStalls;
  RecentLateness sleep_lateness_;
  RecentLateness long_wait_lateness_;
  // Whether Timer1, as last armed, is a long wait, and when it is due.
  bool long_wait_armed_ = false;
  Clock::time_point timer1_due_;
};

}  // namespace tick
