#pragma once
// tickmeter --print: the meter without a window, on the process's main
// thread, for terminals, pipes and files (Linux).
//
// Contract:
// - Needs no display: no toolkit is started. The call watchdog runs with no
//   dialog: its report goes to standard error alone, and the meter ends.
// - Prints as PrintFront says, each line with one write(2), so that a
//   terminal, a pipe or a file has it at once.
// - SIGINT and SIGTERM end the meter with status 0 between ticks, so never
//   in the middle of a line (one that the process ignored when it started
//   stays ignored). A pipe or socket whose reader has gone ends it at once
//   with status 0, and nothing on standard error.
// - Ends as EndOfRun says: after a failure, or any report, the process ends
//   with status 1 and no exit-time code of the library; every other end
//   returns status 0.
#include <cstdint>
#include <optional>

namespace window_print {

// `count`: end after that many accepted samples.
int RunPrintMeter(std::optional<std::uint64_t> count);

}  // namespace window_print
