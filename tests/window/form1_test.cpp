#include "form1.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fake_boxes.h"
#include "../tick/fake_timers.h"
#include "form_description.h"
#include "runtime_error.h"

namespace window {
namespace {

using namespace std::chrono_literals;
using Clock = Form1::Clock;

constexpr Clock::duration kInterval = kForm1.timer_interval;

// A front on fake timers that records the boxes' texts and the failure path.
class FakeFront : public testing_support::FakeTimersFor<Form1Front> {
 public:
  measure::MeterBoxes Boxes() override { return boxes.view(); }
  void StopTimer1() override { events.emplace_back("stop"); }
  void ShowFailureReport(const std::string& message) override {
    reports.push_back(message);
    if (on_report) on_report();
  }
  void EndProgram(int exit_status) override { exit_statuses.push_back(exit_status); }
  void SampleTaken(measure::SampleOutcome outcome, const tick::ReadingTiming& timing) override {
    outcomes.push_back(outcome);
    timings.push_back(timing);
    if (on_sample) on_sample();
  }

  testing_support::RecordingBoxes boxes;
  std::vector<measure::SampleOutcome> outcomes;
  std::vector<tick::ReadingTiming> timings;
  std::function<void()> on_sample;
  std::vector<std::string> reports;
  std::vector<int> exit_statuses;
  std::function<void()> on_report;
};

class Form1Test : public testing::Test {
 protected:
  // The counter reads the front's clock in microseconds, so a sample is the
  // time between two readings; `reading_takes` is how long a reading lasts
  // (the first one binds the library).
  std::shared_ptr<Form1> Create(const tick::TimerSettings& settings = tick::kQtTimerSettings) {
    return Form1::Create(front_, settings, [this]() -> std::int32_t {
      front_.now += reads_++ == 0 ? first_reading_takes_ : 2us;
      reading_times_.push_back(front_.now);
      front_.events.emplace_back("read");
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

// The pacing itself is TickPacer's (see its tests); Form1 hands it the
// window's creation, its interval and the moment each reading returns.
TEST_F(Form1Test, Timer1IsArmedAtCreationForOneIntervalLater) {
  auto form = Create();
  EXPECT_EQ(form->schedule().next_deadline(), start_ + kInterval);
  ASSERT_EQ(front_.armed.size(), 1u);
  EXPECT_EQ(front_.armed[0], kForm1.timer_interval - tick::kQtTimerSettings.approach);
  RunUntilReadings(*form, 1);
  EXPECT_GE(reading_times_[0], start_ + kInterval);
  EXPECT_TRUE(front_.boxes.writes.empty()) << "the first tick only primes";
}

TEST_F(Form1Test, TheFirstSampleSpansAFullIntervalHoweverLongTheBindingTakes) {
  first_reading_takes_ = 7ms;
  auto form = Create();
  RunUntilReadings(*form, 1);
  ASSERT_EQ(reading_times_.size(), 1u);
  EXPECT_GE(reading_times_[0], start_ + kInterval + 7ms);
  EXPECT_LE(reading_times_[0], start_ + kInterval + 7ms + 10us);
  // The next deadline counts from the reading, not from the first deadline.
  EXPECT_EQ(form->schedule().next_deadline(), reading_times_[0] + kInterval);

  RunUntilReadings(*form, 2);
  ASSERT_EQ(reading_times_.size(), 2u);
  const std::int64_t sample = std::stoll(front_.boxes.onesamp.text);
  EXPECT_GE(sample, kInterval / 1us) << "one interval in microseconds";
  EXPECT_LE(sample, kInterval / 1us + 10);
  EXPECT_EQ(form->schedule().next_deadline(), reading_times_[0] + 2 * kInterval);
}

// A meter whose counter counts microseconds on the span clock, which also
// counts the time the system was suspended, so every sample shows its span.
class PausedMeter {
 public:
  explicit PausedMeter(const tick::TimerSettings& settings)
      : counter_zero_(front_.TrueTime()), form_(Form1::Create(front_, settings, [this] { return Read(); })) {}

  // Lets Timer1 fire when it is due, or `late` after that, until the counter
  // has been read `count` more times, and keeps every sample shown.
  void RunReadings(int count, Clock::duration late = {}) {
    const std::size_t until = readings_.size() + static_cast<std::size_t>(count);
    while (readings_.size() < until) {
      front_.now = front_.expires + late;
      const std::size_t before = readings_.size();
      const std::string cnt = front_.boxes.cnt.text;
      form_->OnTimer1();
      if (readings_.size() > before) sample_shown_.push_back(front_.boxes.cnt.text != cnt);
      if (front_.boxes.cnt.text != cnt) shown_.push_back(std::stoll(front_.boxes.onesamp.text));
    }
  }
  void SuspendFor(Clock::duration suspend, bool counter_restarts) {
    front_.suspended += suspend;
    if (counter_restarts) counter_zero_ = front_.TrueTime();
  }

  FakeFront& front() { return front_; }
  Clock::duration next_call_takes = 2us;
  const std::vector<Clock::time_point>& readings() const { return readings_; }
  const std::vector<long long>& shown() const { return shown_; }
  // For each reading: whether the sample that it ended was shown.
  const std::vector<bool>& sample_shown() const { return sample_shown_; }

 private:
  std::int32_t Read() {
    front_.now += next_call_takes;
    next_call_takes = 2us;
    readings_.push_back(front_.now);
    return static_cast<std::int32_t>((front_.TrueTime() - counter_zero_) / 1us);
  }

  FakeFront front_;
  Clock::duration counter_zero_;
  std::shared_ptr<Form1> form_;
  std::vector<Clock::time_point> readings_;
  std::vector<long long> shown_;
  std::vector<bool> sample_shown_;
};

// Whatever pauses the meter, each sample on screen is one interval's counts,
// and the next one comes one interval after the first reading whose call was
// prompt after the pause: full samples again at once, no short one. `ave`
// stays where it was.
TEST(Form1PauseTest, EverySampleShownSpansOneInterval) {
  const struct {
    const char* name;
    Clock::duration stall;    // Timer1 expires this late, once
    Clock::duration suspend;  // seen only by the span clock
    bool counter_restarts;    // across the suspend
    Clock::duration call;     // how long the call after the pause takes
    int dropped;              // samples dropped
  } pauses[] = {
      {"a stall of 1.5 intervals", kInterval * 3 / 2, {}, false, 2us, 1},
      {"a stall of 30 intervals", 30 * kInterval, {}, false, 2us, 1},
      {"a suspend", {}, 10min, false, 2us, 1},
      {"a suspend that restarts the counter", {}, 10min, true, 2us, 1},
      {"a late call", {}, {}, false, 300ms, 2},
      {"a call that blocks for 2.5 s", {}, {}, false, 2500ms, 2},
  };
  const struct {
    const char* name;
    const tick::TimerSettings& settings;
  } fronts[] = {{"Qt", tick::kQtTimerSettings}, {"Win32", tick::kWin32TimerSettings}};
  for (const auto& front : fronts) {
    for (const auto& pause : pauses) {
      SCOPED_TRACE(std::string(front.name) + ", " + pause.name);
      PausedMeter meter(front.settings);
      meter.RunReadings(3);
      ASSERT_EQ(meter.shown().size(), 2u);
      const std::string ave_before = meter.front().boxes.ave.text;

      meter.SuspendFor(pause.suspend, pause.counter_restarts);
      meter.next_call_takes = pause.call;
      meter.RunReadings(1, pause.stall);
      meter.RunReadings(4);
      EXPECT_EQ(meter.shown().size(), 2u + 5 - static_cast<std::size_t>(pause.dropped));
      for (const long long sample : meter.shown()) {
        EXPECT_GE(sample, kInterval / 1us);
        EXPECT_LE(sample, kInterval / 1us + 20);
      }
      // The first reading after the pause whose call was prompt anchors the deadlines.
      const std::vector<Clock::time_point>& at = meter.readings();
      const std::size_t anchor = 3 + static_cast<std::size_t>(pause.dropped) - 1;
      EXPECT_GE(at[anchor + 1], at[anchor] + kInterval);
      EXPECT_LE(at[anchor + 1], at[anchor] + kInterval + 20us);
      EXPECT_LE(std::abs(std::stoll(meter.front().boxes.ave.text) - std::stoll(ave_before)), 10);
    }
  }
}

// Ticks late by up to the tolerance, calls that take up to it, and the drops
// after them: within each run of samples shown, every reading is taken
// within the tolerance after its deadline, so the run adds up to its
// intervals' counts within the tolerance, and a drop leaves no lateness
// behind in ave. (Counted in microseconds: one interval is 1000000.)
TEST(Form1PauseTest, LateTicksAndSlowCallsMoveEachRunByNoMoreThanTheTolerance) {
  struct Tick {
    Clock::duration late;
    Clock::duration call = 2us;
  };
  const struct {
    const char* name;
    std::vector<Tick> ticks;
  } patterns[] = {
      {"on time, +10 ms, +30 ms, on time", {{0ms}, {10ms}, {30ms}, {0ms}}},
      {"on time, +15 ms, +25 ms, on time", {{0ms}, {15ms}, {25ms}, {0ms}}},
      {"+15 ms, then a call of 25 ms on time", {{15ms}, {0ms, 25ms}}},
      {"just within the tolerance, then just past it", {{19ms}, {21ms}, {0ms}}},
      {"calls just within the tolerance", {{0ms, 19ms}, {0ms, 19ms}, {5ms, 14ms}}},
      {"late and on time by turns", {{19ms}, {0ms}, {19ms}, {0ms}, {19ms}, {0ms}}},
      {"a late tick, then a stall", {{18ms}, {500ms}, {0ms}}},
      {"a late tick, then a call that blocks past a deadline", {{18ms}, {0ms, 1500ms}, {0ms}}},
      {"late by more each tick", {{4ms}, {8ms}, {12ms}, {16ms}, {20ms}, {24ms}}},
  };
  const struct {
    const char* name;
    const tick::TimerSettings& settings;
  } fronts[] = {{"Qt", tick::kQtTimerSettings}, {"Win32", tick::kWin32TimerSettings}};
  for (const auto& front : fronts) {
    const long long tolerance = front.settings.reading_tolerance / 1us;
    // A reading is timed to within a few clock reads of the fake clock.
    const long long interval = kInterval / 1us;
    constexpr long long kTimingSlack = 10;
    for (const auto& pattern : patterns) {
      SCOPED_TRACE(std::string(front.name) + ", " + pattern.name);
      PausedMeter meter(front.settings);
      meter.RunReadings(3);
      for (const Tick& tick : pattern.ticks) {
        meter.next_call_takes = tick.call;
        meter.RunReadings(1, tick.late);
      }
      meter.RunReadings(3);

      long long total = 0;
      int runs = 0;
      long long run_total = 0;
      int run_length = 0;
      std::size_t shown = 0;
      const auto end_run = [&] {
        if (run_length == 0) return;
        ++runs;
        EXPECT_LE(std::abs(run_total - run_length * interval), tolerance + kTimingSlack)
            << "a run of " << run_length << " samples";
        run_total = 0;
        run_length = 0;
      };
      for (const bool sample_shown : meter.sample_shown()) {
        if (!sample_shown) {
          end_run();
          continue;
        }
        const long long sample = meter.shown()[shown++];
        EXPECT_LE(std::abs(sample - interval), tolerance + kTimingSlack);
        total += sample;
        run_total += sample;
        ++run_length;
      }
      end_run();
      ASSERT_EQ(shown, meter.shown().size());
      const long long count = static_cast<long long>(shown);
      EXPECT_LE(std::abs(total - count * interval), runs * (tolerance + kTimingSlack));
      EXPECT_EQ(meter.front().boxes.ave.text, std::to_string(total / count));
    }
  }
}

TEST_F(Form1Test, AFailureStopsTheTimerReportsOnceAndEndsWithStatusOne) {
  auto form = Form1::Create(front_, tick::kWin32TimerSettings,
                            []() -> std::int32_t { throw measure::RuntimeError("Cannot load \"Vantrel.dll\"."); });
  ExpireAt(*form, kInterval - tick::kWin32TimerSettings.approach / 2);  // raises the resolution
  ExpireAt(*form, kInterval);
  ExpireAt(*form, 2 * kInterval);  // a tick already queued when the timer stopped
  EXPECT_EQ(front_.events, (std::vector<std::string>{"raise", "stop", "lower"}));
  EXPECT_EQ(front_.reports, std::vector<std::string>{"Cannot load \"Vantrel.dll\"."});
  EXPECT_EQ(front_.exit_statuses, std::vector<int>{1});
  EXPECT_TRUE(front_.boxes.writes.empty());
}

TEST_F(Form1Test, ABoxThatRefusesItsTextIsReportedByName) {
  auto form = Create();
  front_.boxes.ave.refuse = true;
  ExpireAt(*form, kInterval);
  ExpireAt(*form, 2 * kInterval + 10us);
  ASSERT_EQ(front_.reports.size(), 1u);
  EXPECT_NE(front_.reports[0].find("\"ave\""), std::string::npos);
  EXPECT_EQ(front_.boxes.cnt.text, "1");
  EXPECT_FALSE(front_.boxes.onesamp.text.empty());
}

// The front hears of every tick's reading once the boxes show it, with how
// the pacer timed it, and a failure it raises there ends the meter as a
// failing tick does.
TEST_F(Form1Test, TheFrontHearsWhatEachTickDidWithItsReading) {
  using O = measure::SampleOutcome;
  auto form = Create();
  std::vector<std::string> cnt_when_heard;
  front_.on_sample = [&] { cnt_when_heard.push_back(front_.boxes.cnt.text); };
  RunUntilReadings(*form, 3);
  ExpireAt(*form, 10 * kInterval);  // long after its deadline
  EXPECT_EQ(front_.outcomes, (std::vector<O>{O::kFirstReading, O::kAccepted, O::kAccepted, O::kNotOneInterval}));
  EXPECT_EQ(cnt_when_heard, (std::vector<std::string>{"", "1", "2", "2"}));
  ASSERT_EQ(front_.timings.size(), 4u);
  EXPECT_EQ(front_.timings[3].verdict, tick::ReadingTiming::Verdict::kLate) << "and how the pacer timed it";

  front_.on_sample = [] { throw measure::RuntimeError("Cannot write to standard output."); };
  RunUntilReadings(*form, 5);
  EXPECT_EQ(front_.reports, std::vector<std::string>{"Cannot write to standard output."});
  EXPECT_EQ(front_.exit_statuses, std::vector<int>{1});
}

TEST_F(Form1Test, ATickKeepsForm1AliveUntilItEnds) {
  auto form =
      Form1::Create(front_, tick::kQtTimerSettings, []() -> std::int32_t { throw measure::RuntimeError("gone"); });
  std::weak_ptr<Form1> watch = form;
  // The window is torn down while the report is shown, inside the tick.
  front_.on_report = [&] { form.reset(); };
  front_.now = start_ + kInterval;
  watch.lock()->OnTimer1();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(front_.exit_statuses, std::vector<int>{1});
}

}  // namespace
}  // namespace window
