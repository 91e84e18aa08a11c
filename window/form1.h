#pragma once
// Form1, the meter window, as every front shares it: it owns the sampler's
// fields and the tick path; a front supplies the boxes, Timer1, a clock and
// a sleep, the system's timer resolution and the failure report in its own
// toolkit, and the TimerSettings that describe how they behave.
//
// Contract:
// - Create sets the sampler to its starting state and arms Timer1 for the
//   first deadline, one interval after creation.
// - The front calls OnTimer1 for every expiry of its one-shot Timer1. An
//   expiry well before the deadline only re-arms Timer1 (for the last
//   stretch, raising the timer resolution first where the settings say so);
//   one within `lead` (plus a little) of it waits for it on the UI thread,
//   then the tick runs. No tick runs before its deadline.
// - A tick holds a counted reference on Form1 from entry to exit, runs
//   TakeSample, lowers a raised timer resolution and arms Timer1 for the next
//   deadline. The first tick's reading binds the counter library, so the
//   second deadline is one interval after that reading returned, not after
//   the first deadline, and every later one follows from it: each sample
//   spans one full interval.
// - A failure that leaves TakeSample is written to standard error (if the
//   counter call has not written it there already), stops Timer1, lowers a
//   raised timer resolution, is shown once in the front's
//   modal failure report and ends the program with exit status 1. Ticks that
//   still arrive afterwards do nothing.
#include <chrono>
#include <memory>
#include <string>

#include "counter_call.h"
#include "tick_sampler.h"
#include "tick_schedule.h"
#include "timer_settings.h"

namespace window {

class Form1Front {
 public:
  using Clock = TickSchedule::Clock;

  virtual ~Form1Front() = default;
  virtual measure::MeterBoxes Boxes() = 0;
  // One-shot: after `delay` the front calls Form1::OnTimer1 once.
  virtual void ArmTimer1(std::chrono::milliseconds delay) = 0;
  virtual void StopTimer1() = 0;
  // Modal; returns once the user has dismissed it.
  virtual void ShowFailureReport(const std::string& message) = 0;
  virtual void EndProgram(int exit_status) = 0;

  // The clock that the deadlines are kept on.
  virtual Clock::time_point Now() { return Clock::now(); }
  // Blocks the UI thread for `duration`, a whole number of the settings'
  // sleep units, or longer.
  virtual void Sleep(Clock::duration duration) = 0;
  // Called in pairs, and only where the settings' raise_resolution is set.
  virtual void RaiseTimerResolution() {}
  virtual void LowerTimerResolution() {}
};

class Form1 : public std::enable_shared_from_this<Form1> {
 public:
  using Clock = Form1Front::Clock;

  // How many ticks leave their sleep out after one that overshot by more
  // than the settings' coarse_overshoot; the next one tries again.
  static constexpr int kTicksWithoutSleep = 60;

  static std::shared_ptr<Form1> Create(Form1Front& front, const TimerSettings& settings,
                                       measure::CounterRead read_counter = measure::ReadTicks);

  // An expiry of Timer1, now or seen at `now` by the front's clock.
  void OnTimer1();
  void OnTimer1(Clock::time_point now);

  const measure::SamplerFields& fields() const { return sampler_.fields(); }
  const TickSchedule& schedule() const { return schedule_; }

 private:
  Form1(Form1Front& front, const TimerSettings& settings, measure::CounterRead read_counter,
        Clock::time_point created);

  void ArmTimer1(Clock::time_point now);
  void WaitUntil(Clock::time_point deadline);
  void RunTick();
  void TakeSample();
  void LowerTimerResolution();
  // `on_standard_error`: the report is there already.
  void Fail(const std::string& message, bool on_standard_error);

  Form1Front& front_;
  const TimerSettings settings_;
  measure::TickSampler sampler_;
  TickSchedule schedule_;
  Clock::time_point reading_returned_;
  bool resolution_raised_ = false;
  int ticks_without_sleep_ = 0;
  bool failed_ = false;
};

}  // namespace window
