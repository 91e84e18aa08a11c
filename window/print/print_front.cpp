#include "print_front.h"

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "runtime_error.h"
#include "standard_error.h"
#include "timer_settings.h"

namespace window_print {
namespace {

// Timer1 is a timeout of ppoll and the sleep a nanosleep, as a precise
// QTimer and the Qt front's sleep are on Linux: they behave as Qt's do.
constexpr const tick::TimerSettings& kPrintTimerSettings = tick::kQtTimerSettings;

std::string CannotWrite(int error) {
  return "Cannot write to standard output: " + std::generic_category().message(error) + ".";
}

}  // namespace

PrintFront::PrintFront(Output output, std::optional<std::uint64_t> count)
    : output_(std::move(output)), count_(count) {}

PrintFront::~PrintFront() = default;

void PrintFront::Start(measure::CounterRead read_counter) {
  const int error = output_(kHeader);
  if (error == EPIPE) {
    EndProgram(0);
    return;
  }
  if (error != 0) {
    guard::WriteReportToStandardError(CannotWrite(error));
    EndProgram(1);
    return;
  }
  form_ = window::Form1::Create(*this, kPrintTimerSettings, [this, read = std::move(read_counter)] {
    const std::int32_t reading = read();
    // As the call returns: a clock read of some 30 ns, within the call's timing.
    reading_time_ = WallClock::now();
    return reading;
  });
}

void PrintFront::OnTimer1() {
  timer1_due_.reset();
  form_->OnTimer1();
}

measure::MeterBoxes PrintFront::Boxes() { return {cnt_, onesamp_, ave_}; }

void PrintFront::SampleTaken(measure::SampleOutcome outcome, const tick::ReadingTiming& timing) {
  switch (outcome) {
    case measure::SampleOutcome::kFirstReading:
      return;
    case measure::SampleOutcome::kAccepted:
      if (Print(SampleLine(reading_time_, cnt_.text(), onesamp_.text(), ave_.text())) && ++printed_ == count_) {
        EndProgram(0);
      }
      return;
    case measure::SampleOutcome::kNotOneInterval:
    case measure::SampleOutcome::kNotAboveZero:
      Print(DropLine(reading_time_, outcome, timing));
      return;
  }
}

bool PrintFront::Print(std::string_view line) {
  const int error = output_(line);
  if (error == 0) return true;
  if (error != EPIPE) throw measure::RuntimeError(CannotWrite(error));
  EndProgram(0);
  return false;
}

void PrintFront::ArmTimer1(std::chrono::milliseconds delay) { timer1_due_ = ToolkitNow() + delay; }

void PrintFront::StopTimer1() { timer1_due_.reset(); }

void PrintFront::Sleep(Clock::duration duration) { std::this_thread::sleep_for(duration); }

// The report is on standard error already: with no window, that is all of it.
void PrintFront::ShowFailureReport(const std::string& /*message*/) {}

void PrintFront::EndProgram(int exit_status) { exit_status_ = exit_status; }

bool PrintFront::HeldText::ReplaceText(const std::string& new_text) {
  text_ = new_text;
  return true;
}

}  // namespace window_print
