#pragma once
// Timers on a clock of the test's own that record what the tick path asks of
// them. Each look at the clock takes kClockRead, so a busy wait ends; a sleep
// lasts as long as asked plus `sleep_overshoot`. The span clock runs with the
// clock, and ahead of it by the time the system has been `suspended`, which
// the clock does not count (as CLOCK_MONOTONIC). `Front` is the interface
// they implement: the pacer's TickTimers, or a whole front built on them.
#include <chrono>
#include <string>
#include <vector>

#include "tick_pacer.h"

namespace testing_support {

template <typename Front>
class FakeTimersFor : public Front {
 public:
  using Clock = window::TickTimers::Clock;

  static constexpr std::chrono::microseconds kClockRead{1};

  void ArmTimer1(std::chrono::milliseconds delay) override {
    armed.push_back(delay);
    expires = now + delay;
  }
  Clock::time_point Now() override {
    const Clock::time_point seen = now;
    now += kClockRead;
    return seen;
  }
  window::SpanClock::time_point SpanNow() override {
    return window::SpanClock::time_point(now.time_since_epoch() + suspended);
  }
  void Sleep(Clock::duration duration) override {
    sleeps.push_back(duration);
    now += duration + sleep_overshoot;
    woke.push_back(now);
  }
  void RaiseTimerResolution() override { events.emplace_back("raise"); }
  void LowerTimerResolution() override { events.emplace_back("lower"); }

  Clock::time_point now = Clock::time_point(std::chrono::seconds(100));
  Clock::duration sleep_overshoot = std::chrono::microseconds(90);
  Clock::duration suspended{};
  Clock::time_point expires;  // when Timer1, as last armed, fires
  std::vector<std::chrono::milliseconds> armed;
  std::vector<Clock::duration> sleeps;
  std::vector<Clock::time_point> woke;  // when each sleep ended
  std::vector<std::string> events;
};

using FakeTimers = FakeTimersFor<window::TickTimers>;

}  // namespace testing_support
