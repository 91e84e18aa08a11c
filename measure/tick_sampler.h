#pragma once
// measure/: the sampler. The numeric value of the sampler's fields, the tick
// sampler that turns one counter reading per tick into the three figures,
// and the error it raises. It knows nothing of the counter library, of time
// or of any toolkit: a reading comes in as a function, the figures go out
// to three text boxes.
//
// The meter's measuring logic: one TakeSample per timer tick.
//
// Contract:
// - The first tick sets wrapmax to 2147483647 and primed to 1, then reads the
//   counter into thisread. Nothing else changes and no box is written.
// - Every later tick: lastread = thisread; thisread = a new reading;
//   samp = thisread - lastread; a negative samp is corrected once to
//   (wrapmax - lastread) + thisread. A samp not above zero is dropped, and so
//   is one whose reading was not taken one interval after the one before it.
//   Otherwise num = num + 1, total = total + samp, and the boxes get, in this
//   order: cnt the text of num, onesamp the text of samp, ave the text of
//   floor(total / num). A dropped sample changes only lastread, thisread and
//   samp; the next one counts from the dropped tick's reading.
// - TakeSample says what it did with its reading: the first, an accepted
//   sample, or a sample dropped and why (not one interval after the reading
//   before it comes first when both hold).
// - The counter is read exactly once per tick. The sampler does not look at
//   the time itself: each reading comes with whether it was taken one
//   interval after the one before it (the tick path times the readings), and
//   each accepted sample is one interval's counts.
// - A box that refuses its text, or a counter that cannot be bound, raises
//   RuntimeError out of TakeSample; nothing done before it is undone.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "numeric_value.h"

namespace measure {

// A display box as the sampler sees it: its whole text can be replaced, and
// the box says whether it took the new text.
class TextBox {
 public:
  virtual ~TextBox() = default;
  virtual bool ReplaceText(const std::string& text) = 0;
};

struct MeterBoxes {
  TextBox& cnt;
  TextBox& onesamp;
  TextBox& ave;
};

// The sampler's fields, at their values when the window is created.
struct SamplerFields {
  NumericValue num;
  NumericValue total;
  NumericValue lastread;
  NumericValue thisread;
  NumericValue samp;
  std::int32_t wrapmax = 0;
  std::int16_t primed = 0;
};

using CounterRead = std::function<std::int32_t()>;

// A counter reading, and whether it was taken one interval after the
// reading before it (never for the first).
struct TimedReading {
  std::int32_t value;
  bool one_interval_after_last;
};

using TimedCounterRead = std::function<TimedReading()>;

// What one tick did with its reading.
enum class SampleOutcome {
  kFirstReading,    // the starting reading: no sample yet
  kAccepted,        // the boxes show the new figures
  kNotOneInterval,  // dropped: not taken one interval after the reading before
  kNotAboveZero,    // dropped: the sample, wrap corrected, is not above zero
};

class TickSampler {
 public:
  static constexpr std::int32_t kWrapLimit = 2147483647;

  // `start` lets a caller begin from a given state; a new meter starts from {}.
  TickSampler(TimedCounterRead read_counter, MeterBoxes boxes, SamplerFields start = {});

  SampleOutcome TakeSample();

  const SamplerFields& fields() const { return fields_; }

 private:
  void Show(TextBox& box, std::string_view box_name, const NumericValue& value);

  TimedCounterRead read_counter_;
  MeterBoxes boxes_;
  SamplerFields fields_;
};

}  // namespace measure
