#include "form1.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fake_boxes.h"
#include "runtime_error.h"

namespace window {
namespace {

using namespace std::chrono_literals;
using Clock = Form1::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// A front on a clock of its own that records what the tick path asks of it.
// Each look at the clock takes 1 us, so a busy wait ends; a sleep lasts as
// long as asked plus `sleep_overshoot`.
class FakeFront : public Form1Front {
 public:
  measure::MeterBoxes Boxes() override { return boxes.view(); }
  void ArmTimer1(milliseconds delay) override {
    armed.push_back(delay);
    expires = now + delay;
  }
  void StopTimer1() override { events.push_back("stop"); }
  void ShowFailureReport(const std::string& message) override {
    reports.push_back(message);
    if (on_report) on_report();
  }
  void EndProgram(int exit_status) override { exit_statuses.push_back(exit_status); }
  Clock::time_point Now() override {
    const Clock::time_point seen = now;
    now += 1us;
    return seen;
  }
  void Sleep(Clock::duration duration) override {
    sleeps.push_back(duration);
    now += duration + sleep_overshoot;
  }
  void RaiseTimerResolution() override { events.push_back("raise"); }
  void LowerTimerResolution() override { events.push_back("lower"); }

  Clock::time_point now = Clock::time_point(100s);
  Clock::duration sleep_overshoot = 90us;
  Clock::time_point expires;  // when Timer1, as last armed, fires
  testing_support::RecordingBoxes boxes;
  std::vector<milliseconds> armed;
  std::vector<Clock::duration> sleeps;
  std::vector<std::string> events;
  std::vector<std::string> reports;
  std::vector<int> exit_statuses;
  std::function<void()> on_report;
};

class Form1Test : public testing::Test {
 protected:
  // The counter reads the front's clock in microseconds, so a sample is the
  // time between two readings; `reading_takes` is how long a reading lasts
  // (the first one binds the library).
  std::shared_ptr<Form1> Create(const TimerSettings& settings = kQtTimerSettings) {
    return Form1::Create(front_, settings, [this]() -> std::int32_t {
      front_.now += reads_++ == 0 ? first_reading_takes_ : 2us;
      reading_times_.push_back(front_.now);
      front_.events.push_back("read");
      return static_cast<std::int32_t>((front_.now - start_) / 1us);
    });
  }

  // An expiry of Timer1 `after` the window's creation.
  void ExpireAt(Form1& form, Clock::duration after) {
    front_.now = start_ + after;
    form.OnTimer1();
  }

  // Lets Timer1 fire when it is due, until the counter has been read `count` times.
  void RunUntilReadings(Form1& form, int count) {
    while (reads_ < count) {
      front_.now = front_.expires;
      form.OnTimer1();
    }
  }

  FakeFront front_;
  const Clock::time_point start_ = front_.now;
  Clock::duration first_reading_takes_ = 2us;
  int reads_ = 0;
  std::vector<Clock::time_point> reading_times_;
};

TEST_F(Form1Test, FirstTickFallsDueOneIntervalAfterCreation) {
  auto form = Create();
  // Armed to expire 15 ms ahead, in whole milliseconds rounded up.
  ASSERT_EQ(front_.armed, std::vector<milliseconds>{985ms});
  EXPECT_EQ(form->schedule().next_deadline(), start_ + 1000ms);

  // From there, or from any expiry well before the deadline, Timer1 is
  // aimed at `lead` (1.5 ms) ahead.
  ExpireAt(*form, 986ms + 300us);
  EXPECT_EQ(reads_, 0);
  EXPECT_EQ(front_.armed.back(), 13ms);
  ExpireAt(*form, 995ms + 300us);
  EXPECT_EQ(reads_, 0);
  EXPECT_EQ(front_.armed.back(), 4ms);

  // Within `lead` of it the tick sleeps, busy-waits the last 0.2 ms, then reads.
  ExpireAt(*form, 998ms + 700us);
  ASSERT_EQ(reading_times_.size(), 1u);
  EXPECT_GE(reading_times_[0], start_ + 1000ms);
  EXPECT_LE(reading_times_[0], start_ + 1000ms + 10us);
  ASSERT_EQ(front_.sleeps.size(), 1u);
  EXPECT_GE(front_.sleeps[0], 1000us);
  EXPECT_LE(front_.sleeps[0], 1100us);
  EXPECT_TRUE(front_.boxes.writes.empty()) << "the first tick only primes";
}

TEST_F(Form1Test, TheFirstSampleSpansAFullIntervalHoweverLongTheBindingTakes) {
  first_reading_takes_ = 7ms;
  auto form = Create();
  RunUntilReadings(*form, 1);
  ASSERT_EQ(reading_times_.size(), 1u);
  EXPECT_GE(reading_times_[0], start_ + 1007ms);
  EXPECT_LE(reading_times_[0], start_ + 1007ms + 10us);
  // The next deadline counts from the reading, not from the first deadline.
  EXPECT_EQ(form->schedule().next_deadline(), reading_times_[0] + 1000ms);

  RunUntilReadings(*form, 2);
  ASSERT_EQ(reading_times_.size(), 2u);
  const std::int64_t sample = std::stoll(front_.boxes.onesamp.text);
  EXPECT_GE(sample, 1000000) << "one interval in microseconds";
  EXPECT_LE(sample, 1000010);
  EXPECT_EQ(form->schedule().next_deadline(), reading_times_[0] + 2000ms);
}

TEST_F(Form1Test, TicksKeepToAbsoluteDeadlines) {
  struct Step {
    microseconds fired_at;  // after creation; the first reading returns 2 us after its tick begins
    milliseconds armed_for;
  };
  const Step steps[] = {
      {1000ms + 3ms, 985ms},   // late: the next deadline counts from the reading all the same
      {2003ms + 400us, 985ms},  // late again: the deadline after it does not move
      {3003ms, 985ms},
      {5500ms, 488ms},          // busy past the deadline at 4003 ms: one late tick, no burst
      {6003ms + 10us, 985ms},
  };
  auto form = Create();
  int ticks = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.fired_at.count());
    ExpireAt(*form, step.fired_at);
    EXPECT_EQ(reads_, ++ticks);
    EXPECT_EQ(front_.armed.back(), step.armed_for);
  }
  EXPECT_TRUE(front_.sleeps.empty()) << "no tick came early";
}

// How the tick waits out the rest, under each front's settings.
TEST_F(Form1Test, AnExpiryShortOfTheDeadlineSleepsThenBusyWaits) {
  struct Case {
    const char* name;
    const TimerSettings& settings;
    microseconds before_deadline;
    std::vector<Clock::duration> sleeps;  // as asked of the front
  };
  const Case cases[] = {
      {"Qt, to 0.2 ms before", kQtTimerSettings, 1400us, {1199us}},
      {"Qt, too close to sleep", kQtTimerSettings, 150us, {}},
      {"Win32, whole milliseconds", kWin32TimerSettings, 1900us, {1ms}},
      {"Win32, less than a millisecond to sleep", kWin32TimerSettings, 1100us, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFront front;
    std::vector<Clock::time_point> readings;
    auto form = Form1::Create(front, c.settings, [&]() -> std::int32_t {
      readings.push_back(front.now);
      return 0;
    });
    const Clock::time_point deadline = form->schedule().next_deadline();
    front.now = deadline - c.before_deadline;
    form->OnTimer1();
    EXPECT_EQ(front.sleeps, c.sleeps);
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_GE(readings[0], deadline);
    EXPECT_LE(readings[0], deadline + 2us);
  }
}

TEST_F(Form1Test, TheResolutionIsRaisedOnlyForTheLastStretchBeforeEachDeadline) {
  auto form = Create(kWin32TimerSettings);
  // Timer1 first wakes 30 ms ahead; the resolution is still the system's.
  ASSERT_EQ(front_.armed, std::vector<milliseconds>{970ms});
  EXPECT_TRUE(front_.events.empty());

  // At that expiry, 15.6 ms late on a coarse clock, the resolution goes up
  // and Timer1 is aimed 2 ms ahead.
  ExpireAt(*form, 985ms + 600us);
  EXPECT_EQ(front_.events, std::vector<std::string>{"raise"});
  EXPECT_EQ(front_.armed.back(), 13ms);

  ExpireAt(*form, 998ms + 400us);
  EXPECT_EQ(front_.events, (std::vector<std::string>{"raise", "read", "lower"}));
  EXPECT_EQ(front_.armed.back(), 970ms);

  // An expiry too close to the deadline to aim a SetTimer of at least 10 ms
  // at `lead` ahead: the resolution goes up, and Timer1 waits 10 ms.
  ExpireAt(*form, 1000ms + 990ms);
  EXPECT_EQ(front_.events.back(), "raise");
  EXPECT_EQ(front_.armed.back(), 10ms);
}

TEST_F(Form1Test, ASleepThatOvershootsByACoarseClockStepIsLeftOutForAWhile) {
  auto form = Create(kWin32TimerSettings);
  auto tick_from_two_ms_ahead = [&] {
    front_.now = form->schedule().next_deadline() - 30ms;
    form->OnTimer1();
    front_.now = form->schedule().next_deadline() - 2ms;
    form->OnTimer1();
  };
  front_.sleep_overshoot = 14ms;  // a raised resolution that the system ignores
  tick_from_two_ms_ahead();
  ASSERT_EQ(front_.sleeps.size(), 1u);
  front_.sleep_overshoot = 500us;
  for (int tick = 0; tick < Form1::kTicksWithoutSleep; ++tick) tick_from_two_ms_ahead();
  EXPECT_EQ(front_.sleeps.size(), 1u) << "these ticks busy-wait the whole 2 ms";
  tick_from_two_ms_ahead();
  EXPECT_EQ(front_.sleeps.size(), 2u) << "then the sleep is tried again";
  tick_from_two_ms_ahead();
  EXPECT_EQ(front_.sleeps.size(), 3u);
}

TEST_F(Form1Test, AFailureStopsTheTimerReportsOnceAndEndsWithStatusOne) {
  auto form = Form1::Create(front_, kWin32TimerSettings,
                            []() -> std::int32_t { throw measure::RuntimeError("Cannot load \"Vantrel.dll\"."); });
  ExpireAt(*form, 975ms);
  ExpireAt(*form, 1000ms);
  ExpireAt(*form, 2000ms);  // a tick already queued when the timer stopped
  EXPECT_EQ(front_.events, (std::vector<std::string>{"raise", "stop", "lower"}));
  EXPECT_EQ(front_.reports, std::vector<std::string>{"Cannot load \"Vantrel.dll\"."});
  EXPECT_EQ(front_.exit_statuses, std::vector<int>{1});
  EXPECT_TRUE(front_.boxes.writes.empty());
}

TEST_F(Form1Test, ABoxThatRefusesItsTextIsReportedByName) {
  auto form = Create();
  front_.boxes.ave.refuse = true;
  ExpireAt(*form, 1000ms);
  ExpireAt(*form, 2000ms + 10us);
  ASSERT_EQ(front_.reports.size(), 1u);
  EXPECT_NE(front_.reports[0].find("\"ave\""), std::string::npos);
  EXPECT_EQ(front_.boxes.cnt.text, "1");
  EXPECT_FALSE(front_.boxes.onesamp.text.empty());
}

TEST_F(Form1Test, ATickKeepsForm1AliveUntilItEnds) {
  auto form = Form1::Create(front_, kQtTimerSettings, []() -> std::int32_t { throw measure::RuntimeError("gone"); });
  std::weak_ptr<Form1> watch = form;
  // The window is torn down while the report is shown, inside the tick.
  front_.on_report = [&] { form.reset(); };
  front_.now = start_ + 1000ms;
  watch.lock()->OnTimer1();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(front_.exit_statuses, std::vector<int>{1});
}

}  // namespace
}  // namespace window
