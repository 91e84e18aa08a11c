#pragma once
// When Timer1's ticks fall due: on absolute deadlines, so that a late wake-up
// never shifts the ticks after it.
//
// Contract:
// - The first deadline is one interval after start; no tick is due before it.
// - Advance, called as a tick runs, moves to the first deadline after `now`:
//   a tick that ran late is not followed by a burst of catch-up ticks.
// - StartFrom, given the time of a reading that anchors the deadlines (the
//   first tick's, and the first after a pause), puts the next deadline one
//   interval after that reading, and so every later one a whole number of
//   intervals after it: the next sample spans one full interval however
//   long the pause or the first reading took.
#include <chrono>

#include "pacing_clock.h"

namespace tick {

class TickSchedule {
 public:
  using Clock = PacingClock;

  TickSchedule(Clock::time_point start, Clock::duration interval) : interval_(interval), next_(start + interval) {}

  void Advance(Clock::time_point now) {
    next_ += interval_;
    if (next_ <= now) next_ += ((now - next_) / interval_ + 1) * interval_;
  }

  void StartFrom(Clock::time_point reading) { next_ = reading + interval_; }

  Clock::time_point next_deadline() const { return next_; }
  Clock::duration interval() const { return interval_; }

 private:
  Clock::duration interval_;
  Clock::time_point next_;
};

}  // namespace tick
