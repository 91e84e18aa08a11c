/*
 * Checks TickSampler, which on each TakeSample reads a timed counter. It primes on the first
 * reading, then turns the difference from the previous reading into a sample, updating num and
 * total and writing the cnt, onesamp and ave boxes in that order. ScriptedCounter plays back
 * readings and marks chosen ones as off the interval. Meter wires it and recording boxes to a
 * sampler, optionally starting from given fields so that far-off boundaries can be reached in a
 * few ticks. The cases check the texts after each tick, the field kinds at range boundaries and
 * the outcome each tick returns. They also check what is left behind when a box refuses its write
 * or the counter throws.
 */
#include "tick_sampler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fake_boxes.h"
#include "runtime_error.h"
#include "sampler_cases.h"

namespace measure {
namespace {

using K = NumericKind;
using testing_support::RecordingBox;
using testing_support::RecordingBoxes;
using testing_support::SamplerCase;
using testing_support::SamplerCases;
using testing_support::SamplerTick;

// Plays back readings, one per call, and counts the calls. Each reading was
// taken one interval after the one before it, unless listed in off_interval
// (by its index).
struct ScriptedCounter {
  // Played back in order; an index past the end makes at() throw std::out_of_range.
  std::vector<std::int32_t> readings;
  std::size_t calls = 0;
  std::set<std::size_t> off_interval;

  TimedCounterRead reader() {
    return [this] {
      // calls rises before at(), so a read past the script is counted too.
      const std::size_t index = calls++;
      // The second field tells the sampler whether this reading came one interval after the
      // previous one; listing the index in off_interval makes it false.
      return TimedReading{readings.at(index), off_interval.count(index) == 0};
    };
  }
};

// A sampler wired to scripted readings and recording boxes.
struct Meter {
  // Members initialise in declaration order: counter, then boxes, then sampler, so the sampler is
  // built from a filled counter and existing boxes. The reader captures this counter's address, so
  // the sampler reads the counter of this Meter.
  explicit Meter(std::vector<std::int32_t> readings, SamplerFields start = {})
      : counter{std::move(readings), 0, {}}, sampler(counter.reader(), boxes.view(), start) {}

  void Tick(std::size_t times = 1) {
    for (std::size_t i = 0; i < times; ++i) sampler.TakeSample();
  }
  // Takes one sample for each reading not yet read, so calls ends equal to the script's length.
  void RunAll() { Tick(counter.readings.size() - counter.calls); }
  const SamplerFields& fields() const { return sampler.fields(); }
  // Texts in the order cnt, onesamp, ave, which is the order the boxes are written.
  std::vector<std::string> texts() const { return {boxes.cnt.text, boxes.onesamp.text, boxes.ave.text}; }

  ScriptedCounter counter;
  RecordingBoxes boxes;
  TickSampler sampler;
};

// The shared cases: the three texts after every tick, and one reading per tick.
TEST(TickSamplerTest, SharedCasesTickByTick) {
  const std::vector<SamplerCase> cases = SamplerCases();
  // An empty list would let the loop check nothing.
  ASSERT_FALSE(cases.empty());
  for (const SamplerCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int32_t> readings;
    for (const SamplerTick& tick : c.ticks) readings.push_back(tick.reading);
    Meter meter(readings);
    for (std::size_t i = 0; i < c.ticks.size(); ++i) {
      SCOPED_TRACE("tick " + std::to_string(i + 1));
      meter.Tick();
      EXPECT_EQ(meter.texts(), std::vector<std::string>(c.ticks[i].texts.begin(), c.ticks[i].texts.end()));
      EXPECT_EQ(meter.counter.calls, i + 1) << "one reading per tick";
      // thisread follows the reading on every tick, whatever the tick did with it.
      EXPECT_EQ(meter.fields().thisread, NumericValue(c.ticks[i].reading));
    }
  }
}

// What only the fields show: the kind that samp holds after the last tick,
// and whether the boxes were written.
struct FieldsCase {
  const char* name;
  std::vector<std::int32_t> readings;
  std::size_t box_writes;
  NumericValue samp;  // kind included
};

TEST(TickSamplerTest, SampleKindsAfterTheLastTick) {
  // The expected samp values follow wrapmax - lastread + thisread for a backward step. 2147483647
  // - 2147483600 + 50 = 97 is accepted. 2147483647 - 2147483600 - 2147483600 = -2147483553 is
  // still not above zero and is dropped. 2147483647 + 100 = 2147483747 passes 32 bits before -150
  // is added, so the result is a double. A repeat of 100 is not corrected: samp stays a 32-bit 0.
  const FieldsCase cases[] = {
      {"first tick only primes", {5}, 0, {}},
      {"a dropped sample stays in samp", {100, 100}, 0, NumericValue(std::int32_t{0})},
      {"a correction still not above zero stays in samp", {2147483600, -2147483600}, 0, NumericValue(-2147483553)},
      {"a corrected sample is 32-bit", {2147483600, 50}, 3, NumericValue(97)},
      {"the full span is a double", {-2147483648, 2147483647}, 3, NumericValue(4294967295.0)},
      {"a correction's intermediate past 32 bits makes a double", {-100, -150}, 3, NumericValue(2147483597.0)},
      {"a backward step corrected within 32 bits stays 32-bit", {1000, 500}, 3, NumericValue(2147483147)},
      {"every accepted sample rewrites all three boxes",
       {0, 2000000000, 0, 2000000000},
       9,
       NumericValue(2000000000)},
  };
  for (const FieldsCase& c : cases) {
    SCOPED_TRACE(c.name);
    Meter meter(c.readings);
    meter.RunAll();
    // Each accepted sample writes three boxes; the last case accepts three samples, so nine
    // writes.
    EXPECT_EQ(meter.boxes.writes.size(), c.box_writes);
    EXPECT_EQ(meter.fields().samp, c.samp);
  }
}

// A reading not taken one interval after the one before it (a stall, a
// suspend, a call that took too long) drops its sample as one not above zero
// is: only lastread, thisread and samp change, and the next sample counts
// from the dropped tick's reading. Above zero or not, wrapped or not.
struct OffIntervalCase {
  const char* name;
  std::vector<std::int32_t> readings;
  std::set<std::size_t> off_interval;
  std::vector<std::vector<std::string>> texts;  // cnt, onesamp, ave after each tick
  NumericValue samp;                            // after the last tick, kind included
};

TEST(TickSamplerTest, ASampleNotSpanningOneIntervalIsDropped) {
  // In the stall, 1000 to 6300 would be a 5300 sample. It is dropped, and 6300 to 7300 then gives
  // the second sample of 1000, so ave stays 1000. The reset 501000 to 40 is dropped the same way.
  const OffIntervalCase cases[] = {
      {"a stall of five intervals",
       {0, 1000, 6300, 7300},
       {2},
       {{"", "", ""}, {"1", "1000", "1000"}, {"1", "1000", "1000"}, {"2", "1000", "1000"}},
       NumericValue(std::int32_t{1000})},
      {"the dropped sample stays in samp",
       {0, 1000, 2500},
       {2},
       {{"", "", ""}, {"1", "1000", "1000"}, {"1", "1000", "1000"}},
       NumericValue(std::int32_t{1500})},
      {"a counter reset across a suspend, corrected by the wrap limit",
       {500000, 501000, 40, 1040},
       {2},
       {{"", "", ""}, {"1", "1000", "1000"}, {"1", "1000", "1000"}, {"2", "1000", "1000"}},
       NumericValue(std::int32_t{1000})},
      {"a late call: the samples on either side of its reading",
       {0, 1000, 2000, 3000, 4000},
       {2, 3},
       {{"", "", ""}, {"1", "1000", "1000"}, {"1", "1000", "1000"}, {"1", "1000", "1000"}, {"2", "1000", "1000"}},
       NumericValue(std::int32_t{1000})},
      {"not above zero and off the interval",
       {0, 1000, 1000, 2000},
       {2},
       {{"", "", ""}, {"1", "1000", "1000"}, {"1", "1000", "1000"}, {"2", "1000", "1000"}},
       NumericValue(std::int32_t{1000})},
      {"the first sample after priming",
       {100, 1100, 2100},
       {1},
       {{"", "", ""}, {"", "", ""}, {"1", "1000", "1000"}},
       NumericValue(std::int32_t{1000})},
  };
  for (const OffIntervalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Meter meter(c.readings);
    meter.counter.off_interval = c.off_interval;
    for (std::size_t i = 0; i < c.readings.size(); ++i) {
      SCOPED_TRACE("tick " + std::to_string(i + 1));
      const SamplerFields before = meter.fields();
      const std::size_t writes = meter.boxes.writes.size();
      meter.Tick();
      EXPECT_EQ(meter.texts(), c.texts[i]);
      EXPECT_EQ(meter.fields().thisread, NumericValue(c.readings[i]));
      // The priming tick and ticks on the interval need no drop checks. A dropped tick must move
      // the previous thisread into lastread and leave num, total and the boxes as they were.
      if (i == 0 || c.off_interval.count(i) == 0) continue;
      EXPECT_EQ(meter.boxes.writes.size(), writes) << "no box written";
      EXPECT_EQ(meter.fields().lastread, before.thisread);
      EXPECT_EQ(meter.fields().num, before.num);
      EXPECT_EQ(meter.fields().total, before.total);
    }
    EXPECT_EQ(meter.fields().samp, c.samp);
  }
}

// What each tick tells of its reading, for a front that logs every tick.
struct OutcomeCase {
  const char* name;
  std::vector<std::int32_t> readings;
  std::set<std::size_t> off_interval;
  std::vector<SampleOutcome> outcomes;
};

TEST(TickSamplerTest, EachTickSaysWhatItDidWithItsReading) {
  using O = SampleOutcome;
  // Checks run in the order first reading, interval, sign. So an off-interval priming reading
  // still primes, and an off-interval repeat reports kNotOneInterval.
  const OutcomeCase cases[] = {
      {"priming, then samples", {100, 1100, 2100}, {}, {O::kFirstReading, O::kAccepted, O::kAccepted}},
      {"a priming reading off the interval still primes", {100, 1100}, {0}, {O::kFirstReading, O::kAccepted}},
      {"a repeat", {100, 100, 1100}, {}, {O::kFirstReading, O::kNotAboveZero, O::kAccepted}},
      {"a correction still not above zero", {2147483600, -2147483600}, {}, {O::kFirstReading, O::kNotAboveZero}},
      {"a wrap is a sample", {2147483600, 50}, {}, {O::kFirstReading, O::kAccepted}},
      {"a stall", {0, 1000, 6300, 7300}, {2}, {O::kFirstReading, O::kAccepted, O::kNotOneInterval, O::kAccepted}},
      {"off the interval and not above zero: the interval comes first",
       {0, 1000, 1000},
       {2},
       {O::kFirstReading, O::kAccepted, O::kNotOneInterval}},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Meter meter(c.readings);
    meter.counter.off_interval = c.off_interval;
    std::vector<SampleOutcome> outcomes;
    // TakeSample is called directly, because Meter::Tick discards the outcome it returns.
    for (std::size_t i = 0; i < c.readings.size(); ++i) outcomes.push_back(meter.sampler.TakeSample());
    EXPECT_EQ(outcomes, c.outcomes);
  }
}

TEST(TickSamplerTest, FirstTickPrimesAndLeavesEverythingElse) {
  Meter meter({42});
  meter.Tick();
  const SamplerFields& f = meter.fields();
  // wrapmax is set to 2147483647 at priming, before any backward step needs it.
  EXPECT_EQ(f.wrapmax, 2147483647);
  EXPECT_EQ(f.primed, 1);
  EXPECT_EQ(f.thisread, NumericValue(std::int32_t{42}));
  EXPECT_TRUE(f.lastread.empty());
  EXPECT_TRUE(f.samp.empty());
  EXPECT_TRUE(f.num.empty());
  EXPECT_TRUE(f.total.empty());
}

TEST(TickSamplerTest, EveryAcceptedSampleRewritesAllThreeBoxesInOrder) {
  // The repeat at 2000 is dropped, so four readings after priming give three accepted samples and
  // nine writes, each round cnt, onesamp, ave.
  Meter meter({0, 1000, 2000, 2000, 3000});
  meter.RunAll();
  const std::vector<std::string> round{"cnt", "onesamp", "ave"};
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), round.begin(), round.end());
  EXPECT_EQ(meter.boxes.writes, expected);
  EXPECT_EQ(meter.texts(), (std::vector<std::string>{"3", "1000", "1000"}));
}

TEST(TickSamplerTest, CountWidensPastTheSixteenBitRange) {
  std::vector<std::int32_t> readings;
  for (std::int32_t i = 0; i <= 32768; ++i) readings.push_back(i * 1000);
  Meter meter(readings);
  // One tick primes and 32767 samples of 1000 bring num to the 16-bit top.
  meter.Tick(32768);
  EXPECT_EQ(meter.texts(), (std::vector<std::string>{"32767", "1000", "1000"}));
  EXPECT_EQ(meter.fields().num, NumericValue(std::int16_t{32767}));
  // The 32768th sample widens num to 32-bit; total, 32768 * 1000, already fits 32 bits.
  meter.Tick();
  EXPECT_EQ(meter.texts(), (std::vector<std::string>{"32768", "1000", "1000"}));
  EXPECT_EQ(meter.fields().num, NumericValue(std::int32_t{32768}));
  EXPECT_EQ(meter.fields().total, NumericValue(std::int32_t{32768000}));
  // A step of 3000 shows that onesamp is the latest sample while ave is total over num rounded
  // down: 32771000 / 32769 is about 1000.06, shown as 1000.
  meter.counter.readings.push_back(32768 * 1000 + 3000);
  meter.Tick();
  EXPECT_EQ(meter.texts(), (std::vector<std::string>{"32769", "3000", "1000"}));
  EXPECT_EQ(meter.fields().num, NumericValue(std::int32_t{32769}));
}

// A meter that has been running for years: primed, last reading 0, and the
// count and total given. The boundaries that a real run takes decades to reach.
SamplerFields RunningMeter(NumericValue num, NumericValue total) {
  SamplerFields fields;
  fields.primed = 1;
  fields.wrapmax = TickSampler::kWrapLimit;
  // lastread stays empty and thisread is 0, so the first scripted reading is sampled against 0: a
  // reading of 1000 adds a sample of 1000.
  fields.thisread = NumericValue(std::int32_t{0});
  fields.num = num;
  fields.total = total;
  return fields;
}

struct LongRunCase {
  const char* name;
  SamplerFields start;
  std::vector<std::int32_t> readings;  // one per tick, after the start state's 0
  std::vector<std::string> texts;      // cnt, onesamp, ave after the last tick
  NumericValue num;
  NumericValue total;
};

TEST(TickSamplerTest, LongRunsCrossEveryBoundaryExactly) {
  // ave is total over num rounded down: 2147483647 / 2 shows 1073741823, 2147484647 / 3 =
  // 715828215.67 shows 715828215, and 2^53 / 1000001 shows 9007190247.
  constexpr double k2To53 = 9007199254740992.0;
  const LongRunCase cases[] = {
      {"2147483648th accepted sample: the count becomes a double",
       RunningMeter(NumericValue(std::int32_t{2147483647}), NumericValue(2147483647000.0)),
       {1000},
       {"2147483648", "1000", "1000"},
       NumericValue(2147483648.0),
       NumericValue(2147483648000.0)},
      {"and counting goes on past it",
       RunningMeter(NumericValue(std::int32_t{2147483647}), NumericValue(2147483647000.0)),
       {1000, 3000},
       {"2147483649", "2000", "1000"},
       NumericValue(2147483649.0),
       NumericValue(2147483650000.0)},
      {"total reaching 2147483647 stays 32-bit",
       RunningMeter(NumericValue(std::int16_t{1}), NumericValue(std::int32_t{2147482647})),
       {1000},
       {"2", "1000", "1073741823"},
       NumericValue(std::int16_t{2}),
       NumericValue(std::int32_t{2147483647})},
      {"total past 2147483647 becomes an exact double",
       RunningMeter(NumericValue(std::int16_t{1}), NumericValue(std::int32_t{2147482647})),
       {1000, 2000},
       {"3", "1000", "715828215"},
       NumericValue(std::int16_t{3}),
       NumericValue(2147484647.0)},
      {"total reaching 2^53 is still exact",
       RunningMeter(NumericValue(std::int32_t{1000000}), NumericValue(k2To53 - 1000)),
       {1000},
       {"1000001", "1000", "9007190247"},
       NumericValue(std::int32_t{1000001}),
       NumericValue(k2To53)},
      // Past 2^53 a double no longer holds every whole number: each addition
      // gives the nearest double, ties to even. 2^53 + 1 stays 2^53; + 3 makes
      // 2^53 + 4; + 3 more makes 2^53 + 8.
      {"total past 2^53 adds as the nearest double",
       RunningMeter(NumericValue(std::int32_t{1000000}), NumericValue(k2To53)),
       {1, 4, 7},
       {"1000003", "3", "9007172233"},
       NumericValue(std::int32_t{1000003}),
       NumericValue(k2To53 + 8)},
  };
  for (const LongRunCase& c : cases) {
    SCOPED_TRACE(c.name);
    Meter meter(c.readings, c.start);
    meter.RunAll();
    EXPECT_EQ(meter.texts(), c.texts);
    EXPECT_EQ(meter.fields().num, c.num);
    EXPECT_EQ(meter.fields().total, c.total);
  }
}

TEST(TickSamplerTest, FieldKindsFollowTheirRanges) {
  SamplerFields start;
  start.primed = 1;
  start.wrapmax = TickSampler::kWrapLimit;
  start.num = NumericValue(std::int16_t{32767});
  start.total = NumericValue(std::int32_t{2147483000});
  start.thisread = NumericValue(std::int32_t{0});
  Meter meter({1000}, start);
  meter.Tick();
  EXPECT_EQ(meter.fields().num, NumericValue(std::int32_t{32768}));
  EXPECT_EQ(meter.fields().total, NumericValue(2147484000.0));
  EXPECT_EQ(meter.fields().lastread, NumericValue(std::int32_t{0}));
  // One sample of 1000 takes num past 16 bits and total past 32 bits at once: 2147483000 + 1000 =
  // 2147484000 becomes a double. ave is 2147484000 / 32768 = 65536.01, shown as 65536.
  EXPECT_EQ(meter.texts(), (std::vector<std::string>{"32768", "1000", "65536"}));
}

class RefusingBoxTest : public testing::TestWithParam<std::size_t> {};

TEST_P(RefusingBoxTest, RaisesNamingTheBoxAndKeepsWhatWasDone) {
  const std::vector<std::string> names{"cnt", "onesamp", "ave"};
  const std::size_t refusing = GetParam();
  Meter meter({0, 1000, 3000});
  // Two ticks leave num 1 and total 1000. The third adds 3000 - 1000 = 2000, and num and total
  // stay updated after the refusing box throws. Boxes written before the refusing one show the new
  // texts; it and any after it keep the old ones.
  meter.Tick(2);
  const std::vector<std::string> before = meter.texts();
  RecordingBox* boxes[] = {&meter.boxes.cnt, &meter.boxes.onesamp, &meter.boxes.ave};
  boxes[refusing]->refuse = true;

  try {
    meter.Tick();
    FAIL() << "no error raised";
  } catch (const RuntimeError& error) {
    // The message names the refusing box in double quotes.
    EXPECT_NE(std::string(error.what()).find("\"" + names[refusing] + "\""), std::string::npos) << error.what();
  }
  EXPECT_EQ(meter.fields().num, NumericValue(std::int16_t{2}));
  EXPECT_EQ(meter.fields().total, NumericValue(std::int32_t{3000}));
  const std::vector<std::string> after_success{"2", "2000", "1500"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(meter.texts()[i], i < refusing ? after_success[i] : before[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(EachBox, RefusingBoxTest, testing::Values(0u, 1u, 2u));

TEST(TickSamplerTest, CounterFailureLeavesWhatWasAlreadySet) {
  RecordingBoxes boxes;
  bool fail = true;
  TickSampler sampler(
      [&] {
        if (fail) throw RuntimeError("no counter");
        return TimedReading{700, true};
      },
      boxes.view());
  EXPECT_THROW(sampler.TakeSample(), RuntimeError);
  // primed and wrapmax are set before the counter is read, so a failing first read still leaves
  // the sampler primed with thisread empty.
  EXPECT_EQ(sampler.fields().primed, 1);
  EXPECT_EQ(sampler.fields().wrapmax, 2147483647);
  EXPECT_TRUE(sampler.fields().thisread.empty());

  fail = false;
  // Being primed already, this reading of 700 is sampled against the empty thisread, which counts
  // as zero. It is accepted and writes the three boxes that the last check counts.
  sampler.TakeSample();
  fail = true;
  EXPECT_THROW(sampler.TakeSample(), RuntimeError);
  // lastread takes thisread before the read, so 700 moves there even though the read throws.
  EXPECT_EQ(sampler.fields().lastread, NumericValue(std::int32_t{700}));
  EXPECT_EQ(boxes.writes.size(), 3u) << "the failing tick writes no box";
}

}  // namespace
}  // namespace measure
