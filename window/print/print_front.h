#pragma once
// Form1 without a window: the boxes become the printed lines of
// print_lines.h, Timer1 a due time that the process's main loop waits for
// (print_meter.h), and the failure report is the one on standard error.
//
// Contract:
// - Start writes the header and creates Form1, whose first tick falls due
//   one interval later.
// - Each accepted sample writes its line, each dropped one its comment line,
//   whole, as Form1 hands the tick's outcome over. After `count` accepted
//   samples the meter has ended with status 0.
// - A reader of the output that has gone (EPIPE) ends the meter with status
//   0 and no word; any other failure to write is a failure of the tick (or,
//   for the header, of the start): its report, status 1.
// - A failure of Form1 ends the meter with status 1; its report is on
//   standard error already, and nothing more is printed.
// - OnTimer1 is for Timer1's expiry, when Timer1Due, on the toolkit's clock,
//   has come.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "counter_call.h"
#include "form1.h"
#include "print_lines.h"

namespace window_print {

class PrintFront : public window::Form1Front {
 public:
  // Writes one whole line; returns 0, or the error number that stopped it.
  using Output = std::function<int(std::string_view line)>;

  // `count`: end after that many accepted samples; none: go on.
  PrintFront(Output output, std::optional<std::uint64_t> count);
  ~PrintFront() override;
  PrintFront(const PrintFront&) = delete;
  PrintFront& operator=(const PrintFront&) = delete;

  // `read_counter` lets a test stand in for the counter library.
  void Start(measure::CounterRead read_counter = counter_call::ReadTicks);

  std::optional<tick::ToolkitClock::time_point> Timer1Due() const { return timer1_due_; }
  void OnTimer1();
  // The exit status, once the meter has ended.
  std::optional<int> ended() const { return exit_status_; }

  measure::MeterBoxes Boxes() override;
  void SampleTaken(measure::SampleOutcome outcome, const tick::ReadingTiming& timing) override;
  void ArmTimer1(std::chrono::milliseconds delay) override;
  void StopTimer1() override;
  void Sleep(Clock::duration duration) override;
  void ShowFailureReport(const std::string& message) override;
  void EndProgram(int exit_status) override;

 private:
  // One box's latest text.
  class HeldText : public measure::TextBox {
   public:
    bool ReplaceText(const std::string& new_text) override;
    const std::string& text() const { return text_; }

   private:
    std::string text_;
  };

  // Returns false where the reader has gone, and the meter has ended.
  bool Print(std::string_view line);

  Output output_;
  std::optional<std::uint64_t> count_;
  std::uint64_t printed_ = 0;
  HeldText cnt_;
  HeldText onesamp_;
  HeldText ave_;
  WallClock::time_point reading_time_;
  std::optional<tick::ToolkitClock::time_point> timer1_due_;
  std::optional<int> exit_status_;
  std::shared_ptr<window::Form1> form_;
};

}  // namespace window_print
