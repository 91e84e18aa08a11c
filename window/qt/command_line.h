#pragma once
// What the meter answers before it opens any display: --help and --version,
// a usage error for anything else on its command line, and one line instead
// of Qt's abort when there is no display to open; and whether it runs in its
// window or, with --print, without one. ReadCommandLine and CheckDisplay are
// pure; AnswerCommandLine and DisplayOpenWatch are their glue to the process
// (its environment, standard output and error, Qt's messages).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace window_qt {

// What the program says and the status it ends with, before any window.
struct EarlyAnswer {
  int exit_status;
  std::string text;  // whole lines
  bool to_standard_error;
};

// The environment variables that choose and find the display; an unset
// variable is empty.
struct DisplayEnvironment {
  std::string_view qt_qpa_platform;
  std::string_view display;
  std::string_view wayland_display;
};

// How the meter runs: in its window, or (--print) without one, printing its
// samples on standard output, `count` of them (--count N) or on and on.
struct MeterRun {
  bool print = false;
  std::optional<std::uint64_t> count;
};

// The most samples --count takes: as many as cnt counts exactly (2^53).
inline constexpr std::uint64_t kLargestCount = std::uint64_t{1} << 53;

// The arguments after the program's name: --help (or -h) and --version end
// with status 0; --print, with --count N or --count=N (N from 1 to
// kLargestCount), runs the meter without its window; a --count that is
// missing its number, or is given one out of range, or comes without
// --print ends with one line naming it (status 2), anything else with a
// usage error (status 2); none: the meter runs in its window.
std::variant<EarlyAnswer, MeterRun> ReadCommandLine(std::span<const char* const> arguments);

// Status 1 and one line naming the variable looked at when the platform Qt
// will use needs a display that the environment does not name: X11 (xcb)
// needs DISPLAY, Wayland WAYLAND_DISPLAY. A QT_QPA_PLATFORM list is usable
// when one of its entries is; a platform that needs neither (offscreen) is
// Qt's to start.
std::optional<EarlyAnswer> CheckDisplay(const DisplayEnvironment& environment);

// The command line, then the display that the window needs, read from this
// process: the exit status to end with when the meter is not to run, after
// the answer is written; otherwise how it runs.
std::variant<int, MeterRun> AnswerCommandLine(int argc, const char* const* argv);

// While it is watching (from its construction to Opened()), a fatal message
// of Qt's, the one it gives when its platform cannot open the display that
// the environment names, ends the program with one line and status 1
// instead of an abort.
class DisplayOpenWatch {
 public:
  DisplayOpenWatch();
  ~DisplayOpenWatch();
  DisplayOpenWatch(const DisplayOpenWatch&) = delete;
  DisplayOpenWatch& operator=(const DisplayOpenWatch&) = delete;

  void Opened();
};

}  // namespace window_qt
