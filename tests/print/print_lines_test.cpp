/*
 * Checks the text the printing front writes: each reading time as UTC ISO 8601 with milliseconds,
 * the tab-separated header and sample lines, and the comment line for a dropped sample. That
 * comment line takes its reason from the sample's outcome and the tick's timing verdict. Each test
 * compares whole strings, so the trailing newline of every line is held fixed as well.
 */
#include "print_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace window_print {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Builds a wall-clock time from a calendar day plus a time of day; for example, At(2024y / 2 / 29,
// 23h + 59min + 59s + 999ms) is the leap day's last millisecond. The day is converted to
// WallClock's duration first, so the sum stays in that duration.
WallClock::time_point At(sys_days day, WallClock::duration of_day = {}) {
  return WallClock::time_point(duration_cast<WallClock::duration>(day.time_since_epoch()) + of_day);
}

// Milliseconds are floored toward the earlier time, not rounded and not cut toward zero. So 250999
// us shows as .250, and one microsecond before the epoch shows as the previous day's .999.
TEST(PrintLinesTest, ReadingTimesAreUtcIso8601WithMilliseconds) {
  const struct {
    const char* name;
    WallClock::time_point time;
    const char* text;
  } cases[] = {
      {"the epoch", WallClock::time_point{}, "1970-01-01T00:00:00.000Z"},
      {"a leap day's last millisecond", At(2024y / 2 / 29, 23h + 59min + 59s + 999ms), "2024-02-29T23:59:59.999Z"},
      {"parts of a millisecond are cut off, not rounded", At(2025y / 3 / 1, 14h + 5min + 9s + 250999us),
       "2025-03-01T14:05:09.250Z"},
      {"before the epoch", WallClock::time_point{} - 1us, "1969-12-31T23:59:59.999Z"},
      {"a new year", At(2026y / 1 / 1), "2026-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadingTime(c.time), c.text);
  }
}

TEST(PrintLinesTest, LinesAreTabSeparated) {
  const WallClock::time_point reading = At(2025y / 3 / 1, 14h + 5min + 9s + 250ms);
  EXPECT_EQ(kHeader, "time\tcnt\tonesamp\tave\n");
  EXPECT_EQ(SampleLine(reading, "12", "4294967295", "1610612723"),
            "2025-03-01T14:05:09.250Z\t12\t4294967295\t1610612723\n");
}

TEST(PrintLinesTest, ADroppedSampleIsACommentThatSaysWhy) {
  using O = measure::SampleOutcome;
  using V = tick::ReadingTiming::Verdict;
  // Durations in a reason are whole milliseconds with the rest cut off: 340999 us prints as 340
  // ms, and a 2 h suspension prints as 7200000 ms.
  const struct {
    O outcome;
    tick::ReadingTiming timing;
    const char* why;
  } cases[] = {
      {O::kNotAboveZero, {V::kCounts, {}}, "not above zero (the counter did not advance)"},
      {O::kNotOneInterval, {V::kLate, 340999us}, "the reading came 340 ms after its tick's time"},
      {O::kNotOneInterval, {V::kSlowCall, 25ms}, "the counter call took 25 ms, so when it read is not known"},
      {O::kNotOneInterval, {V::kAfterSlowCall, {}}, "the counter call before it took too long"},
      {O::kNotOneInterval, {V::kSuspended, 2h}, "the system was suspended for 7200000 ms"},
  };
  // One reading time serves every case, so only the reason after "sample dropped: " differs
  // between them.
  const WallClock::time_point reading = At(2025y / 3 / 1, 14h + 5min + 12s + 262ms);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(DropLine(reading, c.outcome, c.timing),
              std::string("# 2025-03-01T14:05:12.262Z sample dropped: ") + c.why + "\n");
  }
}

}  // namespace
}  // namespace window_print
