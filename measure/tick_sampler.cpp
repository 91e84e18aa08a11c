/*
 * TakeSample runs one tick. It reads the counter through the function given at construction and
 * keeps the previous and current readings in the fields. On an accepted sample it updates the
 * count and the total, then writes them through Show to the three boxes in turn. The first call
 * only primes the readings, and Show turns a box's refusal into a RuntimeError.
 */
#include "tick_sampler.h"

#include <utility>

#include "runtime_error.h"

namespace measure {

TickSampler::TickSampler(TimedCounterRead read_counter, MeterBoxes boxes, SamplerFields start)
    : read_counter_(std::move(read_counter)), boxes_(boxes), fields_(start) {}

SampleOutcome TickSampler::TakeSample() {
  SamplerFields& f = fields_;
  if (f.primed == 0) {
    f.wrapmax = kWrapLimit;
    f.primed = 1;
    f.thisread = NumericValue(read_counter_().value);
    return SampleOutcome::kFirstReading;
  }

  f.lastread = f.thisread;
  const TimedReading reading = read_counter_();
  f.thisread = NumericValue(reading.value);
  f.samp = f.thisread - f.lastread;
  // Worked wrap: lastread 2147483640 and thisread 5 give samp -2147483635, corrected to
  // (2147483647 - 2147483640) + 5 = 12.
  if (f.samp.IsBelowZero()) {
    // A counter that ran past wrapmax and started again from 0.
    f.samp = (NumericValue(f.wrapmax) - f.lastread) + f.thisread;
  }
  // Counts over a stall or a suspend are no one interval's.
  if (!reading.one_interval_after_last) return SampleOutcome::kNotOneInterval;
  if (!f.samp.IsAboveZero()) return SampleOutcome::kNotAboveZero;

  f.num = f.num + NumericValue(std::int16_t{1});
  f.total = f.total + f.samp;
  Show(boxes_.cnt, "cnt", f.num);
  Show(boxes_.onesamp, "onesamp", f.samp);
  Show(boxes_.ave, "ave", FloorValue(f.total / f.num));
  return SampleOutcome::kAccepted;
}

void TickSampler::Show(TextBox& box, std::string_view box_name, const NumericValue& value) {
  if (!box.ReplaceText(value.ToText())) {
    throw RuntimeError("The box \"" + std::string(box_name) + "\" refused its new text.");
  }
}

}  // namespace measure
