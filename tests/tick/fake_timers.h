#pragma once
// Timers on a clock of the test's own that record what the tick path asks of
// them. Each look at the clock takes kClockRead, so a busy wait ends; a sleep
// lasts as long as asked plus `sleep_overshoot`. The toolkit's clock, which
// Timer1 and the sleeps wait on, runs `toolkit_rate` times as fast as the
// pacing clock (a slewed CLOCK_MONOTONIC). The system has been `suspended`
// for that long, which the pacing clock does not count (as
// CLOCK_MONOTONIC_RAW); a counter does (TrueTime). `Front` is the interface
// they implement: the pacer's TickTimers, or a whole front built on them.
#include <chrono>
#include <string>
#include <vector>

#include "tick_pacer.h"

namespace testing_support {

template <typename Front>
class FakeTimersFor : public Front {
 public:
  using Clock = tick::TickTimers::Clock;
  using Front::Front;

  static constexpr std::chrono::microseconds kClockRead{1};

  void ArmTimer1(std::chrono::milliseconds delay) override {
    armed.push_back(delay);
    expires = now + Paced(delay);
  }
  Clock::time_point Now() override {
    const Clock::time_point seen = now;
    now += kClockRead;
    return seen;
  }
  tick::ToolkitClock::time_point ToolkitNow() override {
    return tick::ToolkitClock::time_point(
        std::chrono::duration_cast<tick::ToolkitClock::duration>(now.time_since_epoch() * toolkit_rate));
  }
  Clock::duration Suspended() override { return suspended; }
  void Sleep(Clock::duration duration) override {
    sleeps.push_back(duration);
    now += Paced(duration) + sleep_overshoot;
    woke.push_back(now);
  }
  void RaiseTimerResolution() override { events.emplace_back("raise"); }
  void LowerTimerResolution() override { events.emplace_back("lower"); }

  Clock::time_point now = Clock::time_point(std::chrono::seconds(100));
  Clock::duration sleep_overshoot = std::chrono::microseconds(90);
  Clock::duration suspended{};
  double toolkit_rate = 1.0;
  Clock::time_point expires;  // when Timer1, as last armed, fires
  std::vector<std::chrono::milliseconds> armed;
  std::vector<Clock::duration> sleeps;
  std::vector<Clock::time_point> woke;  // when each sleep ended
  std::vector<std::string> events;

  // The time that a counter which runs on in a suspend has counted.
  Clock::duration TrueTime() const { return now.time_since_epoch() + suspended; }

 private:
  // How long a wait of `toolkit` on the toolkit's clock lasts.
  Clock::duration Paced(Clock::duration toolkit) const {
    return std::chrono::duration_cast<Clock::duration>(toolkit / toolkit_rate);
  }
};

using FakeTimers = FakeTimersFor<tick::TickTimers>;

}  // namespace testing_support
