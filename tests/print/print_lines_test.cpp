#include "print_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace window {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

WallClock::time_point At(sys_days day, WallClock::duration of_day = {}) {
  return WallClock::time_point(duration_cast<WallClock::duration>(day.time_since_epoch()) + of_day);
}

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

TEST(PrintLinesTest, LinesAreTabSeparatedAndCommentsSayWhy) {
  const WallClock::time_point reading = At(2025y / 3 / 1, 14h + 5min + 9s + 250ms);
  EXPECT_EQ(kHeader, "time\tcnt\tonesamp\tave\n");
  EXPECT_EQ(SampleLine(reading, "12", "4294967295", "1610612723"),
            "2025-03-01T14:05:09.250Z\t12\t4294967295\t1610612723\n");
  EXPECT_EQ(DropLine(reading, measure::SampleOutcome::kNotAboveZero),
            "# 2025-03-01T14:05:09.250Z sample dropped: not above zero (the counter did not advance)\n");
  EXPECT_EQ(DropLine(reading, measure::SampleOutcome::kNotOneInterval),
            "# 2025-03-01T14:05:09.250Z sample dropped: this reading or the one before came late, or the system "
            "was suspended between them\n");
}

}  // namespace
}  // namespace window
