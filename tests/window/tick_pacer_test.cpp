// The way each tick is brought onto its deadline, on fake timers, under each
// front's TimerSettings. Expected delays follow from the settings under test.
#include "tick_pacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fake_timers.h"
#include "timer_settings.h"

namespace window {
namespace {

using namespace std::chrono_literals;
using Clock = TickPacer::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using testing_support::FakeTimers;

constexpr Clock::duration kInterval = 1000ms;

struct NamedSettings {
  const char* name;
  const TimerSettings& settings;
};

const NamedSettings kFronts[] = {{"Qt", kQtTimerSettings}, {"Win32", kWin32TimerSettings}};

// A pacer on fake timers, whose ticks read the counter as the clock says.
class Pacing {
 public:
  explicit Pacing(const TimerSettings& timer_settings)
      : settings(timer_settings), pacer(timers, timer_settings, start, kInterval) {}

  // An expiry of Timer1 at `at`; the tick, if it is due, takes `reading_takes`.
  bool ExpireAt(Clock::time_point at, Clock::duration reading_takes = 2us) {
    timers.now = at;
    if (!pacer.TickDue(timers.Now())) return false;
    timers.now += reading_takes;
    readings.push_back(timers.now);
    timers.events.emplace_back("read");
    pacer.ReadingReturned();
    pacer.TickDone();
    return true;
  }
  // Lets Timer1 fire when it is due until one tick has run.
  void RunOneTick() {
    while (!ExpireAt(timers.expires)) {
    }
  }
  Clock::time_point deadline() const { return pacer.schedule().next_deadline(); }
  // Where Timer1, as last armed, is to fire.
  Clock::time_point timer1_due() const { return timers.expires; }

  const TimerSettings& settings;
  FakeTimers timers;
  const Clock::time_point start = timers.now;
  TickPacer pacer;
  std::vector<Clock::time_point> readings;
};

// Timer1 is armed in whole milliseconds, rounded up: it expires at `aim`
// before the deadline or up to a millisecond later, and waits at least the
// settings' shortest delay.
void ExpectAimedAt(const Pacing& p, Clock::time_point armed_at, Clock::duration aim) {
  const milliseconds delay = p.timers.armed.back();
  EXPECT_GE(delay, p.settings.shortest_delay);
  if (delay == p.settings.shortest_delay) return;
  EXPECT_GE(armed_at + delay, p.deadline() - aim);
  EXPECT_LT(armed_at + delay, p.deadline() - aim + 1ms);
}

TEST(TickPacerTest, Timer1FirstExpiresAnApproachAheadOfOneIntervalAfterStart) {
  for (const NamedSettings& front : kFronts) {
    SCOPED_TRACE(front.name);
    Pacing p(front.settings);
    EXPECT_EQ(p.deadline(), p.start + kInterval);
    ASSERT_EQ(p.timers.armed.size(), 1u);
    ExpectAimedAt(p, p.start, front.settings.approach);
    EXPECT_TRUE(p.timers.events.empty()) << "the resolution stays the system's";
  }
}

// An expiry well ahead of the deadline is aimed again at `lead` before it;
// one within `lead` sleeps in whole sleep units to `spin` before the
// deadline, then busy-waits; the tick reads on the deadline, never before.
TEST(TickPacerTest, AnExpiryAheadOfTheDeadlineIsReArmedOrWaitedOut) {
  for (const NamedSettings& front : kFronts) {
    const TimerSettings& s = front.settings;
    const Clock::duration expiries[] = {
        s.approach - 1ms,
        s.lead + 4ms,
        s.lead,                        // Timer1 on its aim
        s.lead - 300us,                // late
        s.spin + s.sleep_unit + 10us,  // just enough to sleep
        s.spin + s.sleep_unit - 10us,  // too close to sleep
        s.spin / 2,
    };
    for (const Clock::duration before : expiries) {
      SCOPED_TRACE(std::string(front.name) + ", expiry " + std::to_string(before / 1us) + " us ahead");
      Pacing p(s);
      const Clock::time_point deadline = p.deadline();
      const bool waits = before <= s.lead;
      EXPECT_EQ(p.ExpireAt(deadline - before), waits);
      if (!waits) {
        EXPECT_TRUE(p.readings.empty());
        ExpectAimedAt(p, deadline - before, s.lead);
        continue;
      }
      ASSERT_EQ(p.readings.size(), 1u);
      EXPECT_GE(p.readings[0], deadline);
      EXPECT_LE(p.readings[0], deadline + 10us);
      const Clock::duration sleepable = before - s.spin - FakeTimers::kClockRead;
      if (sleepable < s.sleep_unit) {
        EXPECT_TRUE(p.timers.sleeps.empty());
      } else {
        ASSERT_EQ(p.timers.sleeps.size(), 1u);
        const Clock::duration sleep = p.timers.sleeps[0];
        EXPECT_EQ(sleep % s.sleep_unit, Clock::duration::zero());
        EXPECT_LE(sleep, sleepable);
        EXPECT_GT(sleep + s.sleep_unit, sleepable);
      }
    }
  }
}

TEST(TickPacerTest, TheFirstReadingAnchorsTheDeadlinesHoweverLongItTakes) {
  Pacing p(kQtTimerSettings);
  p.ExpireAt(p.deadline(), 7ms);
  ASSERT_EQ(p.readings.size(), 1u);
  EXPECT_GE(p.readings[0], p.start + kInterval + 7ms);
  EXPECT_EQ(p.deadline(), p.readings[0] + kInterval)
      << "one interval after the reading returned, not after the first deadline";
  p.RunOneTick();
  EXPECT_EQ(p.deadline(), p.readings[0] + 2 * kInterval);
}

// Late expiries do not move the deadlines after them, and a tick that runs
// after a whole interval has passed is followed by no burst of catch-up ticks.
TEST(TickPacerTest, TicksKeepToAbsoluteDeadlines) {
  Pacing p(kQtTimerSettings);
  p.ExpireAt(p.deadline() + 3ms);
  const Clock::time_point anchor = p.deadline() - kInterval;
  const struct {
    const char* name;
    Clock::duration after_anchor;  // when Timer1 expires
    Clock::time_point next_deadline;
  } steps[] = {
      {"late", kInterval + 400us, anchor + 2 * kInterval},
      {"on time", 2 * kInterval, anchor + 3 * kInterval},
      {"past the deadline after it too", 4 * kInterval + kInterval / 2, anchor + 5 * kInterval},
      {"on time again", 5 * kInterval + 10us, anchor + 6 * kInterval},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const std::size_t ticks = p.readings.size();
    EXPECT_TRUE(p.ExpireAt(anchor + step.after_anchor));
    EXPECT_EQ(p.readings.size(), ticks + 1);
    EXPECT_EQ(p.deadline(), step.next_deadline);
    ExpectAimedAt(p, p.readings.back(), kQtTimerSettings.approach);
  }
  EXPECT_TRUE(p.timers.sleeps.empty()) << "no tick came early";
}

TEST(TickPacerTest, TheResolutionIsRaisedOnlyForTheLastStretchBeforeEachDeadline) {
  const TimerSettings& s = kWin32TimerSettings;
  Pacing p(s);
  // At the first expiry, a coarse clock step late, the resolution goes up and
  // Timer1 is aimed at `lead` ahead.
  p.ExpireAt(p.timer1_due() + 15625us);
  EXPECT_EQ(p.timers.events, std::vector<std::string>{"raise"});
  ExpectAimedAt(p, p.timers.now - FakeTimers::kClockRead, s.lead);

  p.ExpireAt(p.timer1_due());
  EXPECT_EQ(p.timers.events, (std::vector<std::string>{"raise", "read", "lower"}));

  // An expiry too close to the deadline for a delay of at least
  // shortest_delay aimed at `lead` ahead: the resolution goes up, and Timer1
  // waits the shortest delay.
  p.ExpireAt(p.deadline() - s.shortest_delay);
  EXPECT_EQ(p.timers.events.back(), "raise");
  EXPECT_EQ(p.timers.armed.back(), s.shortest_delay);

  p.pacer.LowerTimerResolution();
  EXPECT_EQ(p.timers.events.back(), "lower");
  p.pacer.LowerTimerResolution();
  EXPECT_EQ(p.timers.events.size(), 5u) << "lowered once";
}

TEST(TickPacerTest, ASleepThatOvershootsByACoarseClockStepIsLeftOutForAWhile) {
  const TimerSettings& s = kWin32TimerSettings;
  Pacing p(s);
  const auto tick_from_lead_ahead = [&p, &s] {
    p.ExpireAt(p.deadline() - s.approach);
    p.ExpireAt(p.deadline() - s.lead);
  };
  p.timers.sleep_overshoot = s.coarse_overshoot + 1ms;  // a raised resolution that the system ignores
  tick_from_lead_ahead();
  ASSERT_EQ(p.timers.sleeps.size(), 1u);
  p.timers.sleep_overshoot = s.coarse_overshoot / 2;
  for (int tick = 0; tick < TickPacer::kTicksWithoutSleep; ++tick) tick_from_lead_ahead();
  EXPECT_EQ(p.timers.sleeps.size(), 1u) << "these ticks busy-wait the whole lead";
  tick_from_lead_ahead();
  EXPECT_EQ(p.timers.sleeps.size(), 2u) << "then the sleep is tried again";
  tick_from_lead_ahead();
  EXPECT_EQ(p.timers.sleeps.size(), 3u);
  EXPECT_EQ(p.readings.size(), 63u);
}

}  // namespace
}  // namespace window
