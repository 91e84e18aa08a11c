#include "tick_pacer.h"

#include <algorithm>

namespace window {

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
  schedule_.Advance(timers_.Now());
  return true;
}

void TickPacer::ReadingStarts() { call_started_ = timers_.SpanNow(); }

bool TickPacer::ReadingReturned() {
  const Clock::time_point returned = timers_.Now();
  const SpanClock::time_point taken = timers_.SpanNow();
  // A call that took longer read the counter at a moment nobody knows; the
  // first call binds the library, then reads at its end.
  const bool prompt = first_call_ || taken - call_started_ <= kIntervalTolerance;
  const SpanClock::duration span = taken - last_reading_;
  const bool one_interval = prompt && last_reading_timed_ && span >= schedule_.interval() - kIntervalTolerance &&
                            span <= schedule_.interval() + kIntervalTolerance;
  // After a pause the next sample is a full one, not what is left of an interval.
  if (prompt && !one_interval) schedule_.StartFrom(returned);
  first_call_ = false;
  last_reading_timed_ = prompt;
  last_reading_ = taken;
  return one_interval;
}

void TickPacer::TickDone() {
  LowerTimerResolution();
  ArmTimer1(timers_.Now());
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
      std::max(std::chrono::ceil<std::chrono::milliseconds>(remaining - aim), settings_.shortest_delay);
  timer1_due_ = now + delay;
  timers_.ArmTimer1(delay);
}

// One sleep of the front that ends as much before the deadline as sleeps
// have lately woken late, plus `spin`, then a busy wait for the rest: the
// sleep costs no processor time, the busy wait lands on the deadline.
void TickPacer::WaitUntil(Clock::time_point deadline) {
  if (ticks_without_sleep_ > 0) {
    --ticks_without_sleep_;
  } else {
    const Clock::time_point start = timers_.Now();
    const Clock::duration sleep = (deadline - settings_.spin - sleep_lateness_.Expected() - start) /
                                  settings_.sleep_unit * settings_.sleep_unit;
    if (sleep > Clock::duration::zero()) {
      timers_.Sleep(sleep);
      const Clock::duration lateness = timers_.Now() - start - sleep;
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

}  // namespace window
