#pragma once
// Form1, the meter window, as every front shares it: it owns the sampler's
// fields, the counted reference of each tick and the failure policy, and
// leaves the pacing of the ticks to a TickPacer. A front supplies the boxes,
// Timer1, a clock and a sleep, the system's timer resolution and the failure
// report in its own toolkit, and the TimerSettings that describe how they
// behave.
//
// Contract:
// - Create sets the sampler to its starting state and arms Timer1 for the
//   first deadline, one interval after creation.
// - The front calls OnTimer1 for every expiry of its one-shot Timer1; the
//   pacer says whether the tick is due (and waits for its deadline).
// - A tick holds a counted reference on Form1 from entry to exit and runs
//   TakeSample; the pacer times its reading, and the sampler accepts a
//   sample only if both its readings were on time (see
//   TickPacer::ReadingReturned); the pacer then arms Timer1 for the next
//   deadline. Each counter reading is watched by MeterCallWatchdog()
//   (call_watchdog.h).
// - After each tick's sample the front hears what the sampler did with the
//   reading, and how the pacer timed it (SampleTaken); a front that shows
//   more than the boxes (the printed log) shows it there. A failure it
//   raises there is the tick's.
// - A failure that leaves TakeSample is written to standard error (if the
//   counter call has not written it there already), stops Timer1, lowers a
//   raised timer resolution, is shown once in the front's
//   modal failure report and ends the program with exit status 1. Ticks that
//   still arrive afterwards do nothing.
// - A tick after the watchdog reported a call that did not return (one that
//   returned after all) stops Timer1 and lowers a raised timer resolution
//   instead: the library is called no more, and the watchdog's report ends
//   the program (see EndOfRun in call_watchdog.h).
#include <chrono>
#include <memory>
#include <string>

#include "counter_call.h"
#include "tick_pacer.h"
#include "tick_sampler.h"
#include "timer_settings.h"

namespace window {

class Form1Front : public tick::TickTimers {
 public:
  virtual measure::MeterBoxes Boxes() = 0;
  // Once the boxes show the tick's figures, if it changed them.
  virtual void SampleTaken(measure::SampleOutcome /*outcome*/, const tick::ReadingTiming& /*timing*/) {}
  virtual void StopTimer1() = 0;
  // Modal; returns once the user has dismissed it.
  virtual void ShowFailureReport(const std::string& message) = 0;
  virtual void EndProgram(int exit_status) = 0;
};

class Form1 : public std::enable_shared_from_this<Form1> {
 public:
  using Clock = Form1Front::Clock;

  static std::shared_ptr<Form1> Create(Form1Front& front, const tick::TimerSettings& settings,
                                       measure::CounterRead read_counter = counter_call::ReadTicks);

  // An expiry of Timer1.
  void OnTimer1();

  // Seams for tests and benchmarks only; the meter itself uses none of them.
  // An expiry seen at `now` (the naive baselines tick on exact deadlines),
  // the sampler's fields and the deadlines.
  void OnTimer1(Clock::time_point now);
  const measure::SamplerFields& fields() const { return sampler_.fields(); }
  const tick::TickSchedule& schedule() const { return pacer_.schedule(); }

 private:
  Form1(Form1Front& front, const tick::TimerSettings& settings, measure::CounterRead read_counter,
        Clock::time_point created);

  void TakeSample();
  // `on_standard_error`: the report is there already.
  void Fail(const std::string& message, bool on_standard_error);
  void StopTicks();

  Form1Front& front_;
  measure::TickSampler sampler_;
  tick::TickPacer pacer_;
  bool failed_ = false;
};

}  // namespace window
