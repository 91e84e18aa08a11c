/*
 * Runs each Timer1 tick of the meter window: it keeps Form1 alive, skips ticks once ticking has
 * stopped, asks the pacer whether the tick is due, then samples with the counter read timed by the
 * pacer and marked for the watchdog. A failure from sampling or from the front's SampleTaken is
 * reported, stops ticks, is shown, and ends the program with status 1.
 */
#include "form1.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "call_watchdog.h"
#include "form_description.h"
#include "runtime_error.h"
#include "standard_error.h"

namespace window {

Form1::Form1(Form1Front& front, const tick::TimerSettings& settings, measure::CounterRead read_counter,
             Clock::time_point created)
    : front_(front),
      sampler_(
          [this, read = std::move(read_counter)] {
            pacer_.ReadingStarts();
            // The watchdog's marks sit inside the pacer's, so only the counter call itself is
            // timed against kCallLimit.
            watchdog::MeterCallWatchdog().CallStarted();
            const std::int32_t reading = read();
            watchdog::MeterCallWatchdog().CallReturned();
            return measure::TimedReading{reading, pacer_.ReadingReturned()};
          },
          front.Boxes()),
      pacer_(front, settings, created, kForm1.timer_interval) {}

std::shared_ptr<Form1> Form1::Create(Form1Front& front, const tick::TimerSettings& settings,
                                     measure::CounterRead read_counter) {
  return std::shared_ptr<Form1>(new Form1(front, settings, std::move(read_counter), front.Now()));
}

void Form1::OnTimer1() { OnTimer1(front_.Now()); }

void Form1::OnTimer1(Clock::time_point now) {
  // Keeps Form1 alive until this tick returns, even if the front drops its reference meanwhile.
  const std::shared_ptr<Form1> hold = shared_from_this();
  if (failed_) return;
  // A call that the watchdog reported has returned after all: its report
  // stands, and it ends the program.
  if (watchdog::MeterCallWatchdog().HangReported()) {
    StopTicks();
    return;
  }
  if (!pacer_.TickDue(now)) return;
  TakeSample();
  // A failed tick must not re-arm Timer1.
  if (!failed_) pacer_.TickDone();
}

void Form1::TakeSample() {
  try {
    front_.SampleTaken(sampler_.TakeSample(), pacer_.last_reading());
  } catch (const measure::RuntimeError& error) {
    Fail(error.what(), error.on_standard_error());
  } catch (const std::exception& error) {
    Fail(error.what(), false);
  }
}

void Form1::Fail(const std::string& message, bool on_standard_error) {
  if (!on_standard_error) guard::WriteReportToStandardError(message);
  StopTicks();
  front_.ShowFailureReport(message);
  front_.EndProgram(1);
}

void Form1::StopTicks() {
  // Set first, so every later tick returns at once.
  failed_ = true;
  front_.StopTimer1();
  pacer_.LowerTimerResolution();
}

}  // namespace window
