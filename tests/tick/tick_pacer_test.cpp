// The way each tick is brought onto its deadline, on fake timers, under each
// front's TimerSettings. Expected delays follow from the settings under test.
#include "tick_pacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fake_timers.h"
#include "timer_settings.h"

namespace tick {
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
  // `toolkit_rate`: how fast Timer1's clock runs against the pacing clock.
  explicit Pacing(const TimerSettings& timer_settings, double toolkit_rate = 1.0)
      : settings(timer_settings),
        timers(WithToolkitRate(toolkit_rate)),
        pacer(timers, timer_settings, start, kInterval) {}

  // An expiry of Timer1 at `at`; the tick, if it is due, takes `reading_takes`.
  bool ExpireAt(Clock::time_point at, Clock::duration reading_takes = 2us) {
    timers.now = at;
    if (!pacer.TickDue(timers.Now())) return false;
    call_starts.push_back(timers.now);
    pacer.ReadingStarts();
    timers.now += reading_takes;
    readings.push_back(timers.now);
    timers.events.emplace_back("read");
    one_interval.push_back(pacer.ReadingReturned());
    timings.push_back(pacer.last_reading());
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
  std::vector<Clock::time_point> call_starts;
  std::vector<Clock::time_point> readings;
  // For each reading: whether the pacer found it one interval after the one before.
  std::vector<bool> one_interval;
  std::vector<ReadingTiming> timings;

 private:
  static FakeTimers WithToolkitRate(double rate) {
    FakeTimers timers;
    timers.toolkit_rate = rate;
    return timers;
  }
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
// one within `lead` sleeps in whole sleep units to the expected lateness of
// a sleep (at first the settings' guess) and `spin` before the deadline,
// then busy-waits; the tick reads on the deadline, never before.
TEST(TickPacerTest, AnExpiryAheadOfTheDeadlineIsReArmedOrWaitedOut) {
  for (const NamedSettings& front : kFronts) {
    const TimerSettings& s = front.settings;
    const Clock::duration expiries[] = {
        s.approach - 1ms,
        s.lead + 4ms,
        s.lead,                                           // Timer1 on its aim
        s.lead - 300us,                                   // late
        s.sleep_lateness + s.spin + s.sleep_unit + 10us,  // just enough to sleep
        s.sleep_lateness + s.spin + s.sleep_unit - 10us,  // too close to sleep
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
      const Clock::duration sleepable = before - s.sleep_lateness - s.spin - FakeTimers::kClockRead;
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
  // The first call binds the library, then reads: its length is not held
  // against its reading, even past the tolerance.
  for (const Clock::duration binding : {Clock::duration(7ms), Clock::duration(300ms)}) {
    SCOPED_TRACE("binding " + std::to_string(binding / 1ms) + " ms");
    Pacing p(kQtTimerSettings);
    p.ExpireAt(p.deadline(), binding);
    ASSERT_EQ(p.readings.size(), 1u);
    EXPECT_GE(p.readings[0], p.start + kInterval + binding);
    EXPECT_EQ(p.deadline(), p.readings[0] + kInterval)
        << "one interval after the reading returned, not after the first deadline";
    p.RunOneTick();
    EXPECT_EQ(p.deadline(), p.readings[0] + 2 * kInterval);
    EXPECT_EQ(p.one_interval, (std::vector<bool>{false, true}));
  }
}

// A pause between two readings: Timer1 expires `stall` after the next
// deadline (a stopped or stalled process), or on time on the clock that paces
// the ticks while the system was suspended for `suspend`, which that clock
// leaves out. The reading after it is not on time, or follows a suspend; it
// anchors the deadlines from its call's start, so the next sample is one
// full interval at once, neither short nor dropped.
TEST(TickPacerTest, AReadingAfterAPauseIsNotOneIntervalOnAndAnchorsTheDeadlines) {
  const struct {
    const char* name;
    Clock::duration stall;
    Clock::duration suspend;
  } pauses[] = {
      {"a stall of 1.5 intervals", kInterval / 2, {}},
      {"a stall of many intervals", 29 * kInterval + 123ms, {}},
      {"a stall just past the tolerance", 21ms, {}},
      {"a suspend of two hours", {}, 2h},
      {"a suspend shorter than the interval", {}, 300ms},
  };
  for (const NamedSettings& front : kFronts) {
    for (const auto& pause : pauses) {
      SCOPED_TRACE(std::string(front.name) + ", " + pause.name);
      Pacing p(front.settings);
      p.RunOneTick();
      p.RunOneTick();
      p.timers.suspended += pause.suspend;
      ASSERT_TRUE(p.ExpireAt(p.deadline() + pause.stall));
      const Clock::time_point after_pause = p.call_starts.back();
      EXPECT_EQ(p.deadline(), after_pause + kInterval);
      p.RunOneTick();
      p.RunOneTick();
      EXPECT_EQ(p.one_interval, (std::vector<bool>{false, true, false, true, true}));
      EXPECT_GE(p.readings[3], after_pause + kInterval);
      EXPECT_LE(p.readings[3], after_pause + kInterval + 10us);
      EXPECT_EQ(p.deadline(), after_pause + 3 * kInterval);
    }
  }
}

// A tick late by less than the tolerance is no pause: its sample counts, and
// the deadlines stay where they were.
TEST(TickPacerTest, ATickLateWithinTheToleranceKeepsItsSampleAndTheDeadlines) {
  for (const NamedSettings& front : kFronts) {
    SCOPED_TRACE(front.name);
    Pacing p(front.settings);
    p.RunOneTick();
    const Clock::time_point anchor = p.readings[0];
    p.ExpireAt(p.deadline() + front.settings.reading_tolerance - 1ms);
    p.RunOneTick();
    EXPECT_EQ(p.one_interval, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(p.deadline(), anchor + 3 * kInterval);
  }
}

// A call that takes longer than the tolerance leaves its reading's time
// unknown: the samples on either side of it are not one interval, and the
// reading after it anchors the deadlines. One that blocks past a deadline is
// followed at once by a late tick.
TEST(TickPacerTest, ACallThatTakesLongerThanTheToleranceDropsTheSamplesOnEitherSide) {
  const Clock::duration calls[] = {21ms, 300ms, 2500ms};
  for (const NamedSettings& front : kFronts) {
    for (const Clock::duration call : calls) {
      SCOPED_TRACE(std::string(front.name) + ", a call of " + std::to_string(call / 1ms) + " ms");
      Pacing p(front.settings);
      p.RunOneTick();
      p.RunOneTick();
      const Clock::time_point deadline_after_call = p.deadline() + kInterval;
      ASSERT_TRUE(p.ExpireAt(p.deadline(), call));
      if (call > kInterval) {
        EXPECT_LE(p.timer1_due(), p.timers.now + front.settings.shortest_delay + 1ms) << "a late tick at once";
      } else {
        EXPECT_EQ(p.deadline(), deadline_after_call) << "the deadlines go on";
      }
      p.RunOneTick();
      const Clock::time_point anchor = p.call_starts.back();
      EXPECT_EQ(p.deadline(), anchor + kInterval);
      p.RunOneTick();
      EXPECT_EQ(p.one_interval, (std::vector<bool>{false, true, false, false, true}));
      EXPECT_LE(p.readings.back(), anchor + kInterval + 10us);
    }
  }
}

// Why each reading's sample is dropped, for a front that shows it: the first
// reason that holds, and how long the call, the lateness or the suspend was.
TEST(TickPacerTest, AReadingSaysWhyItsSampleIsDropped) {
  using V = ReadingTiming::Verdict;
  const struct {
    const char* name;
    Clock::duration late;     // the third tick's expiry after its deadline
    Clock::duration call;     // how long its call takes
    Clock::duration suspend;  // before it
    std::vector<V> verdicts;  // of the four readings
    Clock::duration by;       // of the third
  } cases[] = {
      {"on time", {}, 2us, {}, {V::kFirstReading, V::kCounts, V::kCounts, V::kCounts}, {}},
      {"late", 500ms, 2us, {}, {V::kFirstReading, V::kCounts, V::kLate, V::kCounts}, 500ms},
      {"a slow call, and the reading after it",
       {},
       300ms,
       {},
       {V::kFirstReading, V::kCounts, V::kSlowCall, V::kAfterSlowCall},
       300ms},
      {"a suspend", {}, 2us, 2h, {V::kFirstReading, V::kCounts, V::kSuspended, V::kCounts}, 2h},
      {"a suspend is told before a lateness",
       700ms,
       2us,
       5s,
       {V::kFirstReading, V::kCounts, V::kSuspended, V::kCounts},
       5s},
  };
  for (const NamedSettings& front : kFronts) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(front.name) + ", " + c.name);
      Pacing p(front.settings);
      p.RunOneTick();
      p.RunOneTick();
      p.timers.suspended += c.suspend;
      ASSERT_TRUE(p.ExpireAt(p.deadline() + c.late, c.call));
      p.RunOneTick();
      std::vector<V> verdicts;
      for (const ReadingTiming& timing : p.timings) verdicts.push_back(timing.verdict);
      EXPECT_EQ(verdicts, c.verdicts);
      EXPECT_GE(p.timings[2].by, c.by);
      EXPECT_LE(p.timings[2].by, c.by + 10us) << "clock reads aside";
      for (std::size_t i = 0; i < verdicts.size(); ++i) {
        EXPECT_EQ(verdicts[i] == V::kCounts, p.one_interval[i]) << "reading " << i;
      }
    }
  }
}

// Late expiries do not move the deadlines after them. (One later than the
// tolerance is a pause: see below.)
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
      {"late by less than the tolerance", 3 * kInterval + kQtTimerSettings.reading_tolerance - 1ms,
       anchor + 4 * kInterval},
      {"on time again", 4 * kInterval + 10us, anchor + 5 * kInterval},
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
  const auto ticks_from_lead_ahead = [&p, &s](int count) {
    for (int tick = 0; tick < count; ++tick) {
      p.ExpireAt(p.deadline() - s.approach);
      p.ExpireAt(p.deadline() - s.lead);
    }
  };
  p.timers.sleep_overshoot = s.coarse_overshoot + 1ms;  // a raised resolution that the system ignores
  ticks_from_lead_ahead(1);
  ASSERT_EQ(p.timers.sleeps.size(), 1u);
  ticks_from_lead_ahead(1);
  EXPECT_EQ(p.timers.sleeps.size(), 2u) << "one overshoot alone may be a stall";
  ticks_from_lead_ahead(TickPacer::kTicksWithoutSleep);
  EXPECT_EQ(p.timers.sleeps.size(), 2u) << "the second shows a coarse clock: these ticks busy-wait the whole lead";
  ticks_from_lead_ahead(1);
  EXPECT_EQ(p.timers.sleeps.size(), 3u) << "then the sleep is tried again";
  ticks_from_lead_ahead(TickPacer::kTicksWithoutSleep);
  EXPECT_EQ(p.timers.sleeps.size(), 3u) << "it overshot too: the clock is still coarse";
  p.timers.sleep_overshoot = s.coarse_overshoot / 2;
  ticks_from_lead_ahead(2);
  EXPECT_EQ(p.timers.sleeps.size(), 5u) << "a fine clock again";
  EXPECT_EQ(p.readings.size(), 2u * TickPacer::kTicksWithoutSleep + 5);
}

// A stall now and then (a busy machine) overshoots a sleep as a coarse clock
// does, but alone: the ticks go on sleeping, and cost no busy waits.
TEST(TickPacerTest, OvershootsFarApartAreStallsAndChangeNothing) {
  const TimerSettings& s = kWin32TimerSettings;
  Pacing p(s);
  int ticks = 0;
  for (int stall = 0; stall < 5; ++stall) {
    for (int tick = 0; tick <= TickPacer::kSleepsBetweenStalls; ++tick, ++ticks) {
      p.timers.sleep_overshoot = tick == 0 ? s.coarse_overshoot + 3ms : 90us;
      p.ExpireAt(p.deadline() - s.approach);
      p.ExpireAt(p.deadline() - s.lead);
    }
  }
  EXPECT_EQ(p.timers.sleeps.size(), static_cast<std::size_t>(ticks)) << "every tick slept";
}

// The sleep ends as early as sleeps have lately woken late, so the busy wait
// after it stays within `spin` of the deadline whatever the system's sleep
// does: fine (Wine, Linux) or on 1 ms clock steps. A lone late wake (a short
// stall) moves nothing, and one later than the lead is not lateness to expect.
TEST(TickPacerTest, TheSleepEndsAsEarlyAsSleepsHaveLatelyWokenLate) {
  struct Case {
    const char* name;
    Clock::duration usual;  // how late each sleep wakes
    Clock::duration lone;   // how late one sleep in the middle wakes
  };
  const Case cases[] = {
      {"prompt sleeps", 20us, 20us},
      {"Wine's sleeps", 90us, 90us},
      {"a raised resolution's 1 ms steps", 950us, 950us},
      {"one wake 1.4 ms late among prompt ones", 60us, 1400us},
      {"one stall past the lead", 60us, 5ms},
  };
  constexpr int kTicks = 2 * static_cast<int>(TickPacer::kWaitsRemembered) + 1;
  for (const NamedSettings& front : kFronts) {
    const TimerSettings& s = front.settings;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(front.name) + ", " + c.name);
      Pacing p(s);
      for (int tick = 0; tick < kTicks; ++tick) {
        p.timers.sleep_overshoot = tick == kTicks / 2 ? c.lone : c.usual;
        const Clock::time_point deadline = p.deadline();
        p.ExpireAt(deadline - s.approach);
        p.ExpireAt(deadline - s.lead);
        if (tick < static_cast<int>(TickPacer::kWaitsRemembered) || tick == kTicks / 2) continue;
        SCOPED_TRACE("tick " + std::to_string(tick));
        ASSERT_EQ(p.timers.sleeps.size(), static_cast<std::size_t>(tick) + 1) << "every tick sleeps";
        const Clock::duration busy_wait = deadline - p.timers.woke.back();
        EXPECT_GE(busy_wait, Clock::duration::zero()) << "the sleep ended before the deadline";
        EXPECT_LE(busy_wait, s.spin + s.sleep_unit + 5us) << "and busy-waited no more than the spin";
      }
    }
  }
}

// Where Timer1's long waits (from one tick towards the next) have lately come
// within prompt_long_wait of their time, the tick comes from one expiry aimed
// by their lateness, and still on its deadline; on Win32 always from two.
TEST(TickPacerTest, PromptLongWaitsLeaveOutTheSecondExpiry) {
  struct Case {
    const NamedSettings& front;
    Clock::duration long_wait_late;  // how late each long wait expires
    int expiries;                    // per tick, once the pacer has seen them
  };
  const Case cases[] = {
      {kFronts[0], 0ms, 1},
      {kFronts[0], 2ms, 1},
      {kFronts[0], 5ms, 2},  // too late to aim by
      {kFronts[1], 0ms, 2},
  };
  constexpr int kTicks = 3 * static_cast<int>(TickPacer::kWaitsRemembered);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.front.name) + ", long waits " + std::to_string(c.long_wait_late / 1us) +
                 " us late");
    Pacing p(c.front.settings);
    for (int tick = 0; tick < kTicks; ++tick) {
      const Clock::time_point deadline = p.deadline();
      int expiries = 0;
      for (bool ran = false; !ran;) {
        const bool long_wait = p.timers.armed.back() > 100ms;
        ran = p.ExpireAt(p.timer1_due() + (long_wait ? c.long_wait_late : 0ms));
        ++expiries;
      }
      if (tick < 2 * static_cast<int>(TickPacer::kWaitsRemembered)) continue;
      SCOPED_TRACE("tick " + std::to_string(tick));
      EXPECT_EQ(expiries, c.expiries);
      EXPECT_GE(p.readings.back(), deadline);
      EXPECT_LE(p.readings.back(), deadline + 10us);
    }
  }
}

// Timer1 and the sleeps wait on a clock that the system slews (Qt's on
// CLOCK_MONOTONIC, up to 8.3 % under chrony), the deadlines are kept on one
// that it never slews. Once the pacer has seen one tick's worth of both, each
// tick lands on its deadline again and every sample counts; a fast clock
// wakes Timer1 early, which never makes a tick early.
TEST(TickPacerTest, ASlewedToolkitClockMovesNoTick) {
  const double slews_ppm[] = {500, 5000, 83333, -5000, -83333};
  constexpr int kTicks = 20;
  for (const NamedSettings& front : kFronts) {
    for (const double slew : slews_ppm) {
      SCOPED_TRACE(std::string(front.name) + ", toolkit clock slewed " + std::to_string(slew) + " ppm");
      Pacing p(front.settings, 1.0 + slew / 1e6);
      for (int tick = 0; tick < kTicks; ++tick) {
        const Clock::time_point deadline = p.deadline();
        p.RunOneTick();
        if (tick < 2) continue;
        SCOPED_TRACE("tick " + std::to_string(tick));
        EXPECT_GE(p.call_starts.back(), deadline);
        EXPECT_LE(p.call_starts.back(), deadline + 10us);
        EXPECT_TRUE(p.one_interval.back());
      }
    }
  }
}

}  // namespace
}  // namespace tick
