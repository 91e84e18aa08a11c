#include "form1.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

#include "form_description.h"
#include "runtime_error.h"
#include "standard_error.h"

namespace window {

namespace {

// Timers may expire a little before their time: an expiry up to this much
// earlier than `lead` before the deadline still waits in the tick.
constexpr std::chrono::microseconds kHoldTolerance(500);

}  // namespace

Form1::Form1(Form1Front& front, const TimerSettings& settings, measure::CounterRead read_counter,
             Clock::time_point created)
    : front_(front),
      settings_(settings),
      sampler_(
          [this, read = std::move(read_counter)] {
            const std::int32_t reading = read();
            reading_returned_ = front_.Now();
            return reading;
          },
          front.Boxes()),
      schedule_(created, kForm1.timer_interval) {}

std::shared_ptr<Form1> Form1::Create(Form1Front& front, const TimerSettings& settings,
                                     measure::CounterRead read_counter) {
  const Clock::time_point created = front.Now();
  std::shared_ptr<Form1> form(new Form1(front, settings, std::move(read_counter), created));
  form->ArmTimer1(created);
  return form;
}

// Aims Timer1 at `approach` before the next deadline or, once within the
// last stretch, at `lead` before it, with the resolution raised where the
// settings say so. Delays are rounded up: the toolkit never hears of a
// fraction of a millisecond.
void Form1::ArmTimer1(Clock::time_point now) {
  const Clock::duration remaining = schedule_.next_deadline() - now;
  Clock::duration aim = settings_.lead;
  if (remaining >= settings_.approach + settings_.shortest_delay) {
    aim = settings_.approach;
  } else if (settings_.raise_resolution && !resolution_raised_) {
    front_.RaiseTimerResolution();
    resolution_raised_ = true;
  }
  front_.ArmTimer1(std::max(std::chrono::ceil<std::chrono::milliseconds>(remaining - aim), settings_.shortest_delay));
}

void Form1::OnTimer1() { OnTimer1(front_.Now()); }

void Form1::OnTimer1(Clock::time_point now) {
  const std::shared_ptr<Form1> hold = shared_from_this();
  if (failed_) return;
  const Clock::time_point deadline = schedule_.next_deadline();
  if (now < deadline) {
    if (deadline - now > settings_.lead + kHoldTolerance) {
      ArmTimer1(now);
      return;
    }
    WaitUntil(deadline);
  }
  RunTick();
}

// One sleep of the front that ends `spin` before the deadline, then a busy
// wait for the rest: the sleep costs no processor time, the busy wait lands
// on the deadline.
void Form1::WaitUntil(Clock::time_point deadline) {
  if (ticks_without_sleep_ > 0) {
    --ticks_without_sleep_;
  } else {
    const Clock::time_point start = front_.Now();
    const Clock::duration sleep = (deadline - settings_.spin - start) / settings_.sleep_unit * settings_.sleep_unit;
    if (sleep > Clock::duration::zero()) {
      front_.Sleep(sleep);
      if (front_.Now() - start - sleep > settings_.coarse_overshoot) ticks_without_sleep_ = kTicksWithoutSleep;
    }
  }
  while (front_.Now() < deadline) {
  }
}

void Form1::RunTick() {
  const bool first_tick = sampler_.fields().primed == 0;
  schedule_.Advance(front_.Now());
  TakeSample();
  if (failed_) return;
  LowerTimerResolution();
  if (first_tick) schedule_.StartFrom(reading_returned_);
  ArmTimer1(front_.Now());
}

void Form1::TakeSample() {
  try {
    sampler_.TakeSample();
  } catch (const measure::RuntimeError& error) {
    Fail(error.what(), error.on_standard_error());
  } catch (const std::exception& error) {
    Fail(error.what(), false);
  }
}

void Form1::LowerTimerResolution() {
  if (!resolution_raised_) return;
  front_.LowerTimerResolution();
  resolution_raised_ = false;
}

void Form1::Fail(const std::string& message, bool on_standard_error) {
  if (!on_standard_error) measure::WriteReportToStandardError(message);
  failed_ = true;
  front_.StopTimer1();
  LowerTimerResolution();
  front_.ShowFailureReport(message);
  front_.EndProgram(1);
}

}  // namespace window
