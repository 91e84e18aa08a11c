#include "tick_pacer.h"

#include <algorithm>

namespace tick {

namespace {

// Timers may expire a little before their time: an expiry up to this much
// earlier than `lead` before the deadline still waits in the tick.
constexpr std::chrono::microseconds kHoldTolerance(500);

}  // namespace

TickPacer::TickPacer(TickTimers& timers, const TimerSettings& settings, Clock::time_point start,
                     Clock::duration interval)
    : timers_(timers),
      settings_(settings),
      schedule_(start, interval),
      rate_from_(start),
      rate_from_toolkit_(timers.ToolkitNow()),
      sleep_lateness_(settings.sleep_lateness),
      long_wait_lateness_(settings.approach) {
  ArmTimer1(start);
}

bool TickPacer::TickDue(Clock::time_point now) {
  if (long_wait_armed_) long_wait_lateness_.Note(now - timer1_due_);
  const Clock::time_point deadline = schedule_.next_deadline();
  if (now < deadline) {
    if (deadline - now > settings_.lead + kHoldTolerance) {
      ArmTimer1(now);
      return false;
    }
    WaitUntil(deadline);
  }
  reading_deadline_ = deadline;
  schedule_.Advance(timers_.Now());
  return true;
}

void TickPacer::ReadingStarts() { call_started_ = timers_.Now(); }

bool TickPacer::ReadingReturned() {
  const Clock::time_point returned = timers_.Now();
  const Clock::duration suspended = timers_.Suspended();
  const Clock::duration tolerance = settings_.reading_tolerance;
  // A call that took longer read the counter at a moment nobody knows; the
  // first call binds the library, then reads at its end.
  const bool prompt = first_call_ || returned - call_started_ <= tolerance;
  const bool on_time = prompt && returned - reading_deadline_ <= tolerance;
  const Clock::duration suspended_since = suspended - suspended_at_last_reading_;
  const bool counts = last_reading_counts_ && on_time && suspended_since <= kSuspendTolerance;
  // After a pause the next sample is a full one, not what is left of an interval.
  if (prompt && !counts) schedule_.StartFrom(first_call_ ? returned : call_started_);
  last_reading_ = Judged(counts, prompt, returned, suspended_since);
  first_call_ = false;
  last_reading_counts_ = prompt;
  suspended_at_last_reading_ = suspended;
  return counts;
}

// The first reason that holds of those that drop the reading's sample.
ReadingTiming TickPacer::Judged(bool counts, bool prompt, Clock::time_point returned,
                                Clock::duration suspended_since) const {
  using Verdict = ReadingTiming::Verdict;
  if (counts) return {Verdict::kCounts, {}};
  if (first_call_) return {Verdict::kFirstReading, {}};
  if (!prompt) return {Verdict::kSlowCall, returned - call_started_};
  if (!last_reading_counts_) return {Verdict::kAfterSlowCall, {}};
  if (suspended_since > kSuspendTolerance) return {Verdict::kSuspended, suspended_since};
  return {Verdict::kLate, returned - reading_deadline_};
}

void TickPacer::TickDone() {
  LowerTimerResolution();
  const Clock::time_point now = timers_.Now();
  MeasureToolkitRate(now);
  ArmTimer1(now);
}

void TickPacer::LowerTimerResolution() {
  if (!resolution_raised_) return;
  timers_.LowerTimerResolution();
  resolution_raised_ = false;
}

// Aims Timer1 at `approach` before the next deadline (or at `lead` plus the
// long waits' lateness, where that is prompt) or, once within the last
// stretch, at `lead` before it, with the resolution raised where the settings
// say so. Delays are rounded up: the toolkit never hears of a fraction of a
// millisecond.
void TickPacer::ArmTimer1(Clock::time_point now) {
  const Clock::duration remaining = schedule_.next_deadline() - now;
  const Clock::duration long_wait_lateness = long_wait_lateness_.Expected();
  const Clock::duration one_expiry = settings_.lead + long_wait_lateness;
  Clock::duration aim = settings_.lead;
  long_wait_armed_ = true;
  if (long_wait_lateness < settings_.prompt_long_wait && remaining >= one_expiry + settings_.shortest_delay) {
    aim = one_expiry;
  } else if (remaining >= settings_.approach + settings_.shortest_delay) {
    aim = settings_.approach;
  } else {
    long_wait_armed_ = false;
    if (settings_.raise_resolution && !resolution_raised_) {
      timers_.RaiseTimerResolution();
      resolution_raised_ = true;
    }
  }
  const std::chrono::milliseconds delay =
      std::max(std::chrono::ceil<std::chrono::milliseconds>(ToToolkit(remaining - aim)), settings_.shortest_delay);
  timer1_due_ = now + FromToolkit(delay);
  timers_.ArmTimer1(delay);
}

// Over a tick's interval, the rate is known to well within a ppm; a
// suspend stops both clocks, a stop of the process neither.
void TickPacer::MeasureToolkitRate(Clock::time_point now) {
  const Clock::duration elapsed = now - rate_from_;
  if (elapsed < schedule_.interval() / 2) return;
  const ToolkitClock::time_point toolkit_now = timers_.ToolkitNow();
  const double rate =
      std::chrono::duration<double>(toolkit_now - rate_from_toolkit_) / std::chrono::duration<double>(elapsed);
  toolkit_rate_ = std::clamp(rate, 1.0 - kLargestSlew, 1.0 + kLargestSlew);
  rate_from_ = now;
  rate_from_toolkit_ = toolkit_now;
}

TickPacer::Clock::duration TickPacer::ToToolkit(Clock::duration paced) const {
  return std::chrono::duration_cast<Clock::duration>(paced * toolkit_rate_);
}

TickPacer::Clock::duration TickPacer::FromToolkit(Clock::duration toolkit) const {
  return std::chrono::duration_cast<Clock::duration>(toolkit / toolkit_rate_);
}

// One sleep of the front that ends as much before the deadline as sleeps
// have lately woken late, plus `spin`, then a busy wait for the rest: the
// sleep costs no processor time, the busy wait lands on the deadline.
void TickPacer::WaitUntil(Clock::time_point deadline) {
  if (ticks_without_sleep_ > 0) {
    --ticks_without_sleep_;
  } else {
    const Clock::time_point start = timers_.Now();
    const Clock::duration sleep = ToToolkit(deadline - settings_.spin - sleep_lateness_.Expected() - start) /
                                  settings_.sleep_unit * settings_.sleep_unit;
    if (sleep > Clock::duration::zero()) {
      timers_.Sleep(sleep);
      const Clock::duration lateness = timers_.Now() - start - FromToolkit(sleep);
      if (lateness <= settings_.lead) sleep_lateness_.Note(lateness);
      if (lateness <= settings_.coarse_overshoot) {
        sleeps_since_overshoot_ = std::min(sleeps_since_overshoot_ + 1, kSleepsBetweenStalls);
      } else {
        if (sleeps_since_overshoot_ < kSleepsBetweenStalls) ticks_without_sleep_ = kTicksWithoutSleep;
        sleeps_since_overshoot_ = 0;
      }
    }
  }
  while (timers_.Now() < deadline) {
  }
}

void TickPacer::RecentLateness::Note(Clock::duration lateness) {
  lateness_[next_] = std::max(lateness, Clock::duration::zero());
  next_ = (next_ + 1) % lateness_.size();
}

TickPacer::Clock::duration TickPacer::RecentLateness::Expected() const {
  Clock::duration largest = Clock::duration::zero();
  Clock::duration second = Clock::duration::zero();
  for (const Clock::duration lateness : lateness_) {
    if (lateness > largest) {
      second = largest;
      largest = lateness;
    } else if (lateness > second) {
      second = lateness;
    }
  }
  return second;
}

}  // namespace tick
