// The meter without a window on fake timers: what it prints tick by tick,
// and how it ends.
#include "print_front.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "../tick/fake_timers.h"
#include "runtime_error.h"

namespace window_print {
namespace {

using namespace std::chrono_literals;
using FakePrintFront = testing_support::FakeTimersFor<PrintFront>;

const std::string kDropNotAboveZero = "# T sample dropped: not above zero (the counter did not advance)\n";
// Timer1's long wait, aimed 15 ms ahead of the deadline, expires 500 ms late.
const std::string kDropLate = "# T sample dropped: the reading came 485 ms after its tick's time\n";
// Readings past the script's end fail as a library does.
constexpr std::int32_t kFails = -1;

struct PrintCase {
  const char* name;
  std::optional<std::uint64_t> count;
  std::vector<std::int32_t> readings;
  std::set<std::size_t> late;         // readings whose tick comes half an interval late
  std::map<std::size_t, int> errors;  // lines (the header is 0) whose write fails, and how
  std::vector<std::string> lines;     // as written, each reading's time as "T"
  std::size_t reads;                  // counter readings taken in all
  std::optional<int> ended;           // the exit status; none: still running
};

class PrintMeter {
 public:
  explicit PrintMeter(const PrintCase& c)
      : case_(c), front_([this](std::string_view line) { return Write(line); }, c.count) {
    front_.Start([this]() -> std::int32_t {
      const std::size_t reading = reads++;
      if (case_.readings.at(reading) == kFails) throw measure::RuntimeError("Cannot read.");
      front_.now += 2us;
      return case_.readings[reading];
    });
  }

  // Lets Timer1 fire when it is due (late for the readings so listed) while
  // the meter runs, until every reading has been taken.
  void Run() {
    while (!front_.ended() && reads < case_.readings.size()) {
      front_.now = front_.expires + (case_.late.count(reads) != 0 ? 500ms : 0ms);
      front_.OnTimer1();
    }
  }

  std::vector<std::string> lines;
  std::vector<std::string> raw_lines;
  std::size_t reads = 0;
  FakePrintFront& front() { return front_; }

 private:
  int Write(std::string_view line) {
    const auto error = case_.errors.find(written_++);
    if (error != case_.errors.end()) return error->second;
    static const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    raw_lines.emplace_back(line);
    lines.push_back(std::regex_replace(raw_lines.back(), kTime, "T"));
    return 0;
  }

  const PrintCase& case_;
  std::size_t written_ = 0;
  FakePrintFront front_;
};

TEST(PrintFrontTest, PrintsEveryTickAndEndsAsTold) {
  const std::string header(kHeader);
  const PrintCase cases[] = {
      {"samples, a repeat and a late tick: one line each",
       std::nullopt,
       {100, 1100, 1100, 2100, 5000, 6000},
       {4},
       {},
       {header, "T\t1\t1000\t1000\n", kDropNotAboveZero, "T\t2\t1000\t1000\n", kDropLate, "T\t3\t1000\t1000\n"},
       6,
       std::nullopt},
      {"figures as the boxes show them, past 32 bits and across the wrap",
       std::nullopt,
       {-2147483648, 2147483647, 2147483600, 50},
       {},
       {},
       {header, "T\t1\t4294967295\t4294967295\n", "T\t2\t2147483600\t3221225447\n", "T\t3\t97\t2147483664\n"},
       4,
       std::nullopt},
      {"--count ends after that many accepted samples, drops not counted",
       2,
       {0, 10, 10, 30, 60},
       {},
       {},
       {header, "T\t1\t10\t10\n", kDropNotAboveZero, "T\t2\t20\t15\n"},
       4,
       0},
      {"a reader gone before the header: no reading at all", std::nullopt, {0, 10}, {}, {{0, EPIPE}}, {}, 0, 0},
      {"a reader gone at a sample",
       std::nullopt,
       {0, 10, 20, 30},
       {},
       {{2, EPIPE}},
       {header, "T\t1\t10\t10\n"},
       3,
       0},
      {"a reader gone at a drop",
       std::nullopt,
       {0, 10, 10, 30},
       {},
       {{2, EPIPE}},
       {header, "T\t1\t10\t10\n"},
       3,
       0},
      {"a full disk at the header", std::nullopt, {0, 10}, {}, {{0, ENOSPC}}, {}, 0, 1},
      {"a full disk at a sample: a failure", std::nullopt, {0, 10, 20}, {}, {{1, ENOSPC}}, {header}, 2, 1},
      {"a failing counter: nothing printed after it",
       std::nullopt,
       {0, 10, kFails, 30},
       {},
       {},
       {header, "T\t1\t10\t10\n"},
       3,
       1},
  };
  for (const PrintCase& c : cases) {
    SCOPED_TRACE(c.name);
    PrintMeter meter(c);
    meter.Run();
    EXPECT_EQ(meter.lines, c.lines);
    EXPECT_EQ(meter.reads, c.reads);
    EXPECT_EQ(meter.front().ended(), c.ended);
  }
}

// Between the wall clock's reads before and after the tick: ISO 8601 times
// of one form sort as text.
TEST(PrintFrontTest, ALineCarriesTheTimeOfItsReading) {
  const PrintCase c{"", std::nullopt, {0, 1000, 2000}, {}, {}, {}, 0, std::nullopt};
  PrintMeter meter(c);
  // For each reading; an expiry that only re-arms Timer1 reads nothing.
  std::vector<std::pair<std::string, std::string>> around;
  while (meter.reads < c.readings.size()) {
    meter.front().now = meter.front().expires;
    const std::size_t reads = meter.reads;
    const WallClock::time_point before = WallClock::now();
    meter.front().OnTimer1();
    if (meter.reads > reads) around.emplace_back(ReadingTime(before), ReadingTime(WallClock::now()));
  }
  ASSERT_EQ(around.size(), 3u);
  ASSERT_EQ(meter.raw_lines.size(), 3u);
  for (std::size_t i = 1; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string time = meter.raw_lines[i].substr(0, meter.raw_lines[i].find('\t'));
    EXPECT_LE(around[i].first, time);
    EXPECT_LE(time, around[i].second);
  }
}

}  // namespace
}  // namespace window_print
