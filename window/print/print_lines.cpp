#include "print_lines.h"

#include <cstdio>

namespace window {

std::string ReadingTime(WallClock::time_point time) {
  using namespace std::chrono;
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

std::string DropLine(WallClock::time_point reading, measure::SampleOutcome outcome) {
  const std::string_view why = outcome == measure::SampleOutcome::kNotAboveZero
                                   ? "sample dropped: not above zero (the counter did not advance)"
                                   : "sample dropped: this reading or the one before came late, or the system "
                                     "was suspended between them";
  return "# " + ReadingTime(reading) + " " + std::string(why) + "\n";
}

}  // namespace window
