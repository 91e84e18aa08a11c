#include "call_watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace watchdog {
namespace {

using namespace std::chrono_literals;
using Clock = CallWatchdog::Clock;
using std::chrono::milliseconds;

// What happens around one call, in ms after it started; none: never.
struct Scenario {
  const char* name = "";
  int calls_before = 2;  // calls that started and returned before it
  std::optional<int> returns_at{};
  // A failure report that the UI thread writes to standard error, as a
  // fault in the call does.
  std::optional<int> report_written_at{};
  // The watchdog's own dialog (none: a meter without a window), and the
  // dialog after the report started: on the screen, dismissed.
  bool with_dialog = true;
  std::optional<int> shown_after{};
  std::optional<int> dismissed_after{};
  // The process does not run from held_from for held_for: it is stopped, or
  // the machine suspended. Times after it are on the wall clock, the stop
  // included.
  std::optional<int> held_from{};
  int held_for = 0;
  // Expected: the watchdog's own reports, and when the meter ends (none:
  // not within a minute).
  int hang_reports = 0;
  std::optional<int> ends_at{};
};

struct Ended {
  Clock::time_point at;
};
struct StillRunning {};

// The system around the watchdog, on a clock of the test's own: a wait lasts
// until its end, the call's alarm, or until a report begins or the
// watchdog's own dialog changes; a wait that would end while the process is
// stopped ends as it goes on.
class FakeSystem : public WatchdogSystem, public CallAlarm, public ReportDialog {
 public:
  FakeSystem(CallWatchdog& watchdog, const Scenario& scenario) : watchdog_(watchdog), scenario_(scenario) {
    watchdog_.UseAlarm(*this);
  }

  Clock::time_point start = Clock::time_point(100s);
  std::vector<std::string> reports;
  std::vector<Clock::time_point> report_times;
  std::vector<std::string> dialogs;
  bool abandoned = false;

  Clock::time_point Now() override { return now_; }

  void WaitUntil(Clock::time_point until) override {
    if (now_ > start + 60s) throw StillRunning{};
    if (alarm_ && *alarm_ < until) until = std::max(*alarm_, now_);
    if (scenario_.held_from) {
      const Clock::time_point stopped = At(*scenario_.held_from);
      const Clock::time_point goes_on = stopped + milliseconds(scenario_.held_for);
      if (until >= stopped && until < goes_on) until = goes_on;
    }
    Pass(until);
    if (alarm_ && *alarm_ <= now_) alarm_.reset();
  }

  void Arm(std::chrono::milliseconds after) override { alarm_ = now_ + after; }
  void Disarm() override { alarm_.reset(); }

  bool ReportWritten() override { return !reports.empty() || ui_report_; }

  void WriteReport(std::string_view text) override {
    reports.emplace_back(text);
    report_times.push_back(now_);
  }

  bool Prepare() override { return true; }

  void Start(const char* text) override {
    dialogs.emplace_back(text);
    dialog_started_ = now_;
  }

  void Abandon() override { abandoned = true; }

  [[noreturn]] void End() override { throw Ended{now_}; }

 private:
  Clock::time_point At(int ms) const { return start + milliseconds(ms); }

  // Lets the UI thread and the dialog act up to `until`; stops early where a
  // report begins or the watchdog's own dialog changes.
  void Pass(Clock::time_point until) {
    if (scenario_.returns_at && !returned_ && At(*scenario_.returns_at) <= until) {
      returned_ = true;
      watchdog_.CallReturned();
    }
    if (scenario_.report_written_at && !ui_report_ && At(*scenario_.report_written_at) <= until) {
      ui_report_ = true;
      report_started_ = At(*scenario_.report_written_at);
      until = *report_started_;
    }
    if (dialog_started_) report_started_ = dialog_started_;
    if (report_started_) {
      if (scenario_.shown_after && !shown_ && *report_started_ + milliseconds(*scenario_.shown_after) <= until) {
        shown_ = true;
        watchdog_.ReportShown();
        if (dialog_started_) until = *report_started_ + milliseconds(*scenario_.shown_after);
      }
      if (scenario_.dismissed_after && !dismissed_ &&
          *report_started_ + milliseconds(*scenario_.dismissed_after) <= until) {
        dismissed_ = true;
        watchdog_.ReportDismissed();
        if (dialog_started_) until = *report_started_ + milliseconds(*scenario_.dismissed_after);
      }
    }
    now_ = std::max(now_, until);
  }

  CallWatchdog& watchdog_;
  const Scenario& scenario_;
  Clock::time_point now_ = start;
  std::optional<Clock::time_point> report_started_;
  std::optional<Clock::time_point> dialog_started_;
  bool returned_ = false;
  bool ui_report_ = false;
  bool shown_ = false;
  bool dismissed_ = false;
  std::optional<Clock::time_point> alarm_;
};

const Scenario kScenarios[] = {
    {.name = "a call that returns just within the limit changes nothing", .returns_at = 9900},
    {.name = "a call that never returns: report, dialog, end once it is dismissed",
     .shown_after = 300,
     .dismissed_after = 5000,
     .hang_reports = 1,
     .ends_at = 15300},
    {.name = "the hang report's dialog never shows: end a few seconds later", .hang_reports = 1, .ends_at = 15300},
    {.name = "the dialog cannot be started at all: end at once",
     .dismissed_after = 0,
     .hang_reports = 1,
     .ends_at = 10300},
    {.name = "a stop of 30 s during the call does not count",
     .shown_after = 300,
     .dismissed_after = 1000,
     .held_from = 3000,
     .held_for = 30000,
     .hang_reports = 1,
     .ends_at = 41550},
    {.name = "a stop during a call that then returns changes nothing",
     .returns_at = 33500,
     .held_from = 3000,
     .held_for = 30000},
    {.name = "without a dialog: end as soon as the report is out",
     .with_dialog = false,
     .hang_reports = 1,
     .ends_at = 10300},
    {.name = "the first call, which also loads the library",
     .calls_before = 0,
     .dismissed_after = 2000,
     .hang_reports = 1,
     .ends_at = 12300},
    {.name = "a fault's report from the UI thread is never taken for a hang",
     .report_written_at = 100,
     .shown_after = 500,
     .dismissed_after = 20000,
     .ends_at = 20100},
    {.name = "a fault's report whose dialog never shows (a heap lock held)",
     .report_written_at = 100,
     .ends_at = 5100},
    {.name = "a fault's report whose dialog came up stays until dismissed",
     .report_written_at = 100,
     .shown_after = 3000},
};

// Runs the watchdog over one call that starts at system.start; when the
// meter ended, if it did.
std::optional<Clock::time_point> RunAround(CallWatchdog& watchdog, FakeSystem& system, const Scenario& scenario) {
  for (int call = 0; call < scenario.calls_before; ++call) {
    watchdog.CallStarted(system.start - 1s);
    watchdog.CallReturned();
  }
  watchdog.CallStarted(system.start);
  try {
    watchdog.Run(system, scenario.with_dialog ? &system : nullptr);
  } catch (const Ended& end) {
    return end.at;
  } catch (const StillRunning&) {
  }
  return std::nullopt;
}

TEST(CallWatchdogTest, EndsTheMeterOnlyWhenACallOrAReportIsStuck) {
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    CallWatchdog watchdog;
    FakeSystem system(watchdog, scenario);
    const std::optional<Clock::time_point> ended = RunAround(watchdog, system, scenario);

    EXPECT_EQ(system.reports.size(), static_cast<std::size_t>(scenario.hang_reports));
    EXPECT_EQ(system.dialogs, scenario.with_dialog ? system.reports : std::vector<std::string>{});
    // A dialog that is not up as the meter ends is told that it never will be.
    EXPECT_EQ(system.abandoned, scenario.with_dialog && ended.has_value());
    EXPECT_EQ(watchdog.HangReported(), scenario.hang_reports > 0);
    for (const std::string& report : system.reports) {
      EXPECT_NE(report.find("\"Vantrel.dll\" has not returned from \"ReadTicks\" for 10 s"), std::string::npos)
          << report;
      EXPECT_EQ(report.find("at its first call") != std::string::npos, scenario.calls_before == 0) << report;
    }
    ASSERT_EQ(ended.has_value(), scenario.ends_at.has_value());
    if (ended) {
      // The watchdog wakes as a report begins and as its own dialog changes;
      // the dismissal of a dialog that the UI thread showed is seen at its
      // next regular look (the UI thread ends the meter itself then).
      const Clock::time_point expected = system.start + milliseconds(*scenario.ends_at);
      const bool ui_dialog_dismissed = scenario.report_written_at && scenario.dismissed_after;
      EXPECT_GE(*ended, expected);
      EXPECT_LE(*ended, expected + (ui_dialog_dismissed ? CallWatchdog::kLookPeriod : Clock::duration::zero()));
    }
  }
}

// A stop of the process (SIGSTOP, a debugger, a frozen cgroup) at any moment
// of a call, before the first look or between any two, however long: a call
// that runs less than the limit is never taken for a hang, and one that never
// returns is reported once it has run the limit, and no more than kUnseenStop
// and a look longer.
TEST(CallWatchdogTest, OnlyTheTimeThatTheProcessRanCounts) {
  constexpr int kRuns = 9900;  // ms of running time of the call that returns
  const auto lower = CallWatchdog::kCallLimit;
  const auto upper = CallWatchdog::kCallLimit + CallWatchdog::kUnseenStop + CallWatchdog::kCallLook;
  for (const int held_for : {60, 300, 3000, 30000}) {
    for (int held_from = 0; held_from < 11000; held_from += 37) {
      SCOPED_TRACE("stopped " + std::to_string(held_from) + " ms into the call for " + std::to_string(held_for) +
                   " ms");
      {
        const Scenario returns{.returns_at = kRuns + (held_from < kRuns ? held_for : 0),
                               .held_from = held_from,
                               .held_for = held_for};
        CallWatchdog watchdog;
        FakeSystem system(watchdog, returns);
        RunAround(watchdog, system, returns);
        EXPECT_TRUE(system.reports.empty()) << "a call that ran " << kRuns << " ms was reported";
      }
      const Scenario never_returns{.dismissed_after = 0, .held_from = held_from, .held_for = held_for};
      CallWatchdog watchdog;
      FakeSystem system(watchdog, never_returns);
      RunAround(watchdog, system, never_returns);
      ASSERT_EQ(system.report_times.size(), 1u);
      const Clock::time_point reported = system.report_times[0];
      const Clock::time_point stopped = system.start + milliseconds(held_from);
      const Clock::duration ran =
          reported - system.start - (reported > stopped ? milliseconds(held_for) : Clock::duration::zero());
      EXPECT_GE(ran, lower);
      EXPECT_LE(ran, upper);
    }
  }
}

// The report names the file and says what to do, in lines of the one report form.
TEST(CallWatchdogTest, HangReportNamesTheFileAndWhatItUsuallyMeans) {
  struct Case {
    const char* path;
    bool first_call;
    const char* first_line;
  };
  const Case cases[] = {
      {"/opt/meter/Vantrel.dll", false,
       "The counter library \"Vantrel.dll\" has not returned from \"ReadTicks\" for 10 s: the file "
       "/opt/meter/Vantrel.dll."},
      {"C:\\meter\\Vantrel.dll", true,
       "The counter library \"Vantrel.dll\" has not returned from \"ReadTicks\" for 10 s, at its first call, "
       "which also loads it: the file C:\\meter\\Vantrel.dll."},
      {"", false, "The counter library \"Vantrel.dll\" has not returned from \"ReadTicks\" for 10 s."},
  };
  for (const Case& hang : cases) {
    SCOPED_TRACE(hang.path);
    guard::FixedTextBuffer<1536> report;
    CallWatchdog::WriteHangReport(report, hang.path, hang.first_call);
    const std::string text(report.view());
    const std::size_t line_end = text.find('\n');
    EXPECT_EQ(text.substr(0, line_end), hang.first_line);
    EXPECT_NE(text.find("This usually means", line_end), std::string::npos);
    EXPECT_NE(text.find("ask its maker for a fixed build"), std::string::npos);
    EXPECT_EQ(text.back(), '.');
  }
}

}  // namespace
}  // namespace watchdog
