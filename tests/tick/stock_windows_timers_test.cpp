// The tick pacer with the Win32 front's settings, driven for one
// simulated hour by a model of stock Windows timers, which Wine cannot show:
// SetTimer and Sleep expire on the steps of the system clock (15.625 ms, or
// 1 ms while the resolution is raised), SetTimer waits at least 10 ms, and a
// system may ignore a raised resolution (Windows 11 does for a minimised
// window). The counter runs at a fixed rate on the same simulated time, so
// every figure can be checked against the truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "form_description.h"
#include "tick_pacer.h"
#include "tick_sampler.h"
#include "timer_settings.h"

namespace tick {
namespace {

using namespace std::chrono_literals;
using Clock = TickPacer::Clock;
using Duration = Clock::duration;

constexpr Duration kInterval = window::kForm1.timer_interval;
constexpr Duration kDefaultStep = 15625us;
constexpr std::chrono::milliseconds kUserTimerMinimum(10);

struct Machine {
  const char* name;
  Duration default_step;  // kDefaultStep, or a little longer where it drifts against the counter's clock
  Duration raised_step;   // the default step where the system ignores the raise
  Duration binding;       // how long the first reading takes to bind the library
};

// A text box that takes a little time to repaint.
class SlowBox : public measure::TextBox {
 public:
  explicit SlowBox(Clock::time_point& now) : now_(now) {}
  bool ReplaceText(const std::string& new_text) override {
    now_ += 20us;
    text = new_text;
    return true;
  }
  std::string text;

 private:
  Clock::time_point& now_;
};

class StockWindows : public TickTimers {
 public:
  explicit StockWindows(const Machine& machine) : machine_(machine) {}

  measure::MeterBoxes Boxes() { return {cnt, onesamp, ave}; }
  void ArmTimer1(std::chrono::milliseconds delay) override {
    timer1_expires_ = ClockStepAtOrAfter(now + std::max(delay, kUserTimerMinimum)) + kMessageDelivery;
  }
  Clock::time_point Now() override {
    const Clock::time_point seen = now;
    now += kClockRead;
    return seen;
  }
  // SetTimer and Sleep keep pace with QueryPerformanceCounter; no suspend here.
  ToolkitClock::time_point ToolkitNow() override { return ToolkitClock::time_point(now.time_since_epoch()); }
  Duration Suspended() override { return Duration::zero(); }
  void Sleep(Duration duration) override { now = ClockStepAtOrAfter(now + duration); }
  void RaiseTimerResolution() override {
    raised_ = true;
    raised_since_ = now;
  }
  void LowerTimerResolution() override {
    raised_ = false;
    raised_for += now - raised_since_;
  }

  // The counter: 2596132.17 counts a second, reduced like our real one.
  std::int32_t ReadTicks() {
    calls.push_back(now);
    if (readings.empty()) now += machine_.binding;
    readings.push_back(now);
    const std::int64_t microseconds = (now - Clock::time_point()) / 1us;
    return static_cast<std::int32_t>(microseconds * 259613217 / 100000000 % 2147483647);
  }

  void RunUntilTimer1Expires() { now = std::max(now, timer1_expires_); }

  Clock::time_point now{};
  std::vector<Clock::time_point> calls;     // when ReadTicks was called
  std::vector<Clock::time_point> readings;  // when it read the counter
  Duration raised_for{};
  SlowBox cnt{now};
  SlowBox onesamp{now};
  SlowBox ave{now};

 private:
  static constexpr Duration kClockRead = 100ns;
  static constexpr Duration kMessageDelivery = 30us;

  Clock::time_point ClockStepAtOrAfter(Clock::time_point t) const {
    const Duration step = raised_ ? machine_.raised_step : machine_.default_step;
    return Clock::time_point() + (t.time_since_epoch() + step - 1ns) / step * step;
  }

  const Machine& machine_;
  bool raised_ = false;
  Clock::time_point raised_since_;
  Clock::time_point timer1_expires_ = Clock::time_point::max();
};

class StockWindowsTimers : public testing::TestWithParam<Machine> {};

TEST_P(StockWindowsTimers, OneHourOfTicks) {
  constexpr double kRate = 2596132.17;  // counts per interval
  constexpr int kSamples = 3600;
  const Machine& machine = GetParam();
  const bool raise_honoured = machine.raised_step < machine.default_step;

  StockWindows windows(machine);
  const Clock::time_point created = windows.now;
  // Form1's tick, on the pacer and the sampler.
  TickPacer pacer(windows, kWin32TimerSettings, windows.Now(), kInterval);
  measure::TickSampler sampler(
      [&] {
        pacer.ReadingStarts();
        const std::int32_t reading = windows.ReadTicks();
        return measure::TimedReading{reading, pacer.ReadingReturned()};
      },
      windows.Boxes());
  std::vector<Duration> holds;  // from each tick's expiry to its call of ReadTicks
  while (windows.readings.size() <= kSamples) {
    windows.RunUntilTimer1Expires();
    const Clock::time_point expired = windows.now;
    const std::size_t calls = windows.calls.size();
    if (pacer.TickDue(windows.Now())) {
      sampler.TakeSample();
      pacer.TickDone();
    }
    if (windows.calls.size() > calls) holds.push_back(windows.calls.back() - expired);
  }
  const Clock::time_point end = windows.now;

  // Deadlines: one interval after creation, then whole intervals after the first reading.
  const std::vector<Clock::time_point>& readings = windows.readings;
  const Duration allowed_lateness = kDefaultStep + 1ms;
  ASSERT_GE(windows.calls[0], created + kInterval);
  EXPECT_LE(windows.calls[0] - (created + kInterval), allowed_lateness);
  Duration latest{};
  for (std::size_t k = 1; k < readings.size(); ++k) {
    const Clock::time_point deadline = readings[0] + static_cast<int>(k) * kInterval;
    ASSERT_GE(readings[k], deadline) << "tick " << k + 1 << " came early";
    latest = std::max(latest, readings[k] - deadline);
  }
  EXPECT_LE(latest, allowed_lateness);
  if (raise_honoured) {
    EXPECT_LE(latest, 1ms);
  }

  EXPECT_EQ(windows.cnt.text, std::to_string(kSamples));
  const double ave_error_ppm = (std::stod(windows.ave.text) - kRate) / kRate * 1e6;
  EXPECT_LE(std::abs(ave_error_ppm), raise_honoured ? 1.0 : 5.0);

  const double raised_share = std::chrono::duration<double>(windows.raised_for) / (end - created);
  EXPECT_LE(raised_share, 0.05);

  // The UI thread waits a couple of milliseconds at most. Where the raise is
  // ignored, a sleep overshoots by a clock step; once a second one has
  // shortly after, the ticks of the next minute leave it out, then one tries
  // again, and one overshoot of it is enough.
  int long_holds = 0;
  std::size_t last_long_hold = 0;
  bool last_was_soon = false;
  for (std::size_t k = 0; k < holds.size(); ++k) {
    if (holds[k] <= 2500us) continue;
    EXPECT_FALSE(raise_honoured) << "tick " << k + 1 << " held the UI thread for " << holds[k] / 1us << " us";
    EXPECT_LE(holds[k], allowed_lateness);
    if (long_holds++ > 0) {
      const bool soon = k - last_long_hold <= static_cast<std::size_t>(TickPacer::kTicksWithoutSleep);
      if (soon) {
        EXPECT_FALSE(last_was_soon) << "tick " << k + 1 << ": a third long hold within a minute";
        EXPECT_LE(k - last_long_hold, static_cast<std::size_t>(TickPacer::kSleepsBetweenStalls))
            << "tick " << k + 1;
      }
      last_was_soon = soon;
    }
    last_long_hold = k;
  }

  std::printf(
      "%s: latest tick %.3f ms after its deadline, ave %s (%+.2f ppm), resolution raised %.2f %% of "
      "the time, %d of %zu ticks held the UI thread over 2.5 ms\n",
      machine.name, std::chrono::duration<double, std::milli>(latest).count(), windows.ave.text.c_str(),
      ave_error_ppm, raised_share * 100, long_holds, holds.size());
}

// The deadlines lock onto the clock's steps through the first reading, so the
// binding time sets where they fall between steps; a clock that drifts by
// 19 ppm against the counter's sweeps them across every step in the hour.
constexpr Duration kDriftingStep = 15625300ns;
constexpr Duration kDriftingRaisedStep = 1000019ns;
INSTANTIATE_TEST_SUITE_P(
    Machines, StockWindowsTimers,
    testing::Values(Machine{"RaisedTo1ms", kDefaultStep, 1ms, 2500us},
                    Machine{"RaisedTo1msDrifting", kDriftingStep, kDriftingRaisedStep, 2500us},
                    Machine{"RaiseIgnored", kDefaultStep, kDefaultStep, 2500us},
                    Machine{"RaiseIgnoredDrifting", kDriftingStep, kDriftingStep, 2500us}),
    [](const testing::TestParamInfo<Machine>& machine) { return std::string(machine.param.name); });

}  // namespace
}  // namespace tick
