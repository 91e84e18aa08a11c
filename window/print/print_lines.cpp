/*
 * Turns a reading's wall-clock time and the boxes' texts into printed lines. ReadingTime formats
 * the time that starts every line. SampleLine appends the three box texts after it, each behind a
 * tab. DropLine picks the reason for a dropped sample from the sampler's outcome and the pacer's
 * verdict.
 */
#include "print_lines.h"

#include <cstdio>

namespace window_print {

std::string ReadingTime(WallClock::time_point time) {
  using namespace std::chrono;
  // Flooring to milliseconds and then to days splits the time at the UTC day boundary: the date
  // comes from the days, the time of day from what is left. For example, 1500 ms past midnight
  // gives 00:00:01.500. Flooring rather than truncating keeps that remainder from going negative
  // for a time before the epoch.
  const auto milliseconds_since_epoch = floor<milliseconds>(time);
  const auto day = floor<days>(milliseconds_since_epoch);
  const year_month_day date(day);
  const hh_mm_ss of_day(milliseconds_since_epoch - day);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(of_day.hours().count()), static_cast<int>(of_day.minutes().count()),
                static_cast<int>(of_day.seconds().count()), static_cast<int>(of_day.subseconds().count()));
  return text;
}

std::string SampleLine(WallClock::time_point reading, std::string_view cnt, std::string_view onesamp,
                       std::string_view ave) {
  std::string line = ReadingTime(reading);
  for (const std::string_view figure : {cnt, onesamp, ave}) {
    line += '\t';
    line += figure;
  }
  line += '\n';
  return line;
}

std::string DropLine(WallClock::time_point reading, measure::SampleOutcome outcome,
                     const tick::ReadingTiming& timing) {
  using Verdict = tick::ReadingTiming::Verdict;
  // The figure is floored to whole milliseconds, so 1999.9 ms shows as "1999 ms".
  const std::string by = std::to_string(std::chrono::floor<std::chrono::milliseconds>(timing.by).count()) + " ms";
  std::string why = "the reading was not timed one interval after the one before";
  // kNotAboveZero is checked first, so it wins over any verdict. A kNotOneInterval outcome whose
  // verdict matches none of the branches below keeps the default reason.
  if (outcome == measure::SampleOutcome::kNotAboveZero) {
    why = "not above zero (the counter did not advance)";
  } else if (timing.verdict == Verdict::kSlowCall) {
    why = "the counter call took " + by + ", so when it read is not known";
  } else if (timing.verdict == Verdict::kAfterSlowCall) {
    why = "the counter call before it took too long";
  } else if (timing.verdict == Verdict::kSuspended) {
    why = "the system was suspended for " + by;
  } else if (timing.verdict == Verdict::kLate) {
    why = "the reading came " + by + " after its tick's time";
  }
  return "# " + ReadingTime(reading) + " sample dropped: " + why + "\n";
}

}  // namespace window_print
