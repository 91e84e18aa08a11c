/*
 * Answers the command line and the display check before the meter starts. ReadCommandLine walks
 * the arguments once and returns either an EarlyAnswer or a MeterRun. AnswerCommandLine passes it
 * argv without the program's name and, for a window run only, then asks CheckDisplay about this
 * process's environment. It writes any answer to standard output or error. DisplayOpenWatch puts
 * OnQtMessage in as Qt's handler, keeping the old one in previous_handler: a fatal Qt message
 * becomes one line and exit status 1 until Opened puts the old handler back, which the destructor
 * also does.
 */
#include "command_line.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace window_qt {
namespace {

constexpr std::string_view kUsage = "Usage: tickmeter [--help | --version | --print [--count N]]\n";

constexpr std::string_view kHelp =
    "Shows how fast a free-running cycle counter advances. Once a second the meter\n"
    "reads the counter through the function ReadTicks of the counter library\n"
    "Vantrel.dll, found beside the program's real file, and shows in a window how\n"
    "many one-second samples it has accepted, the latest sample and the whole part\n"
    "of their average. The window needs an X11 or Wayland session (DISPLAY or\n"
    "WAYLAND_DISPLAY); --print needs none.\n"
    "\n"
    "  -h, --help     show this help and end\n"
    "      --version  show the version and end\n"
    "      --print    no window: print the figures on standard output, a line\n"
    "                 naming the columns, then one line per accepted sample: the\n"
    "                 time of its reading (UTC), cnt, onesamp and ave, separated\n"
    "                 by tabs; a line starting with '#' tells of a dropped sample\n"
    "                 (the Windows program, which has no console, has no --print)\n"
    "      --count N  with --print: end after N samples\n"
    "\n"
    "For example, tickmeter --print --count 2 prints\n"
    "time\tcnt\tonesamp\tave\n"
    "2025-03-01T14:05:09.250Z\t1\t2600003\t2600003\n"
    "2025-03-01T14:05:10.250Z\t2\t2599997\t2600000\n"
    "\n"
    "Exit status: 0 once the window is closed, or with --print after N samples,\n"
    "on SIGINT or SIGTERM, or once the reader of standard output has gone; 1\n"
    "after a report on the counter library, without a display, or when standard\n"
    "output cannot be written; 2 for a wrong command line.\n"
    "See the manual page tickmeter(1).\n";

constexpr std::string_view kCountEquals = "--count=";
constexpr std::string_view kCountRange = "a whole number of samples from 1 to 9007199254740992";
// Ties the wording of kCountRange to the constant: changing kLargestCount without the text stops
// the build.
static_assert(kLargestCount == 9007199254740992);

std::string Text(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text += part;
  return text;
}

// The number of samples that `text` gives: decimal digits alone, from 1 to
// kLargestCount.
std::optional<std::uint64_t> ReadCount(std::string_view text) {
  // An empty value and "0" are both refused; leading zeros are taken, so "007" is 7.
  if (text.empty()) return std::nullopt;
  std::uint64_t count = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    count = count * 10 + static_cast<std::uint64_t>(digit - '0');
    // Checking after every digit keeps count far from overflow: the largest value reached before
    // the check is 2^53 times 10 plus 9, well inside 64 bits.
    if (count > kLargestCount) return std::nullopt;
  }
  if (count == 0) return std::nullopt;
  return count;
}

// A display of one kind, and the variable that names it.
struct DisplayKind {
  std::string_view session;
  std::string_view variable;
};

constexpr DisplayKind kX11{"X11", "DISPLAY"};
constexpr DisplayKind kWayland{"Wayland", "WAYLAND_DISPLAY"};

// The display that a platform plugin of Qt's needs, by its name in
// QT_QPA_PLATFORM ("xcb", "wayland", "wayland-egl", with or without
// ":options"); none for one that needs neither.
std::optional<DisplayKind> DisplayNeeded(std::string_view platform) {
  // Options after ':' are cut off, so "wayland-egl:opts" becomes "wayland-egl", which matches the
  // Wayland prefix. An empty or unknown entry, such as "offscreen", needs no display.
  platform = platform.substr(0, platform.find(':'));
  if (platform == "xcb") return kX11;
  if (platform.starts_with("wayland")) return kWayland;
  return std::nullopt;
}

std::string_view Named(const DisplayKind& kind, const DisplayEnvironment& environment) {
  // There are only two kinds, so comparing the variable name is enough to choose the field.
  return kind.variable == kX11.variable ? environment.display : environment.wayland_display;
}

std::string_view Variable(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before any thread starts
  // An unset variable and one set to the empty string read the same.
  return value != nullptr ? value : "";
}

DisplayEnvironment ProcessDisplayEnvironment() {
  return {Variable("QT_QPA_PLATFORM"), Variable("DISPLAY"), Variable("WAYLAND_DISPLAY")};
}

std::string Shown(std::string_view variable, std::string_view value) {
  // Shown("DISPLAY", ":0") gives "DISPLAY=:0", and an empty value gives "DISPLAY unset".
  return Text({variable, value.empty() ? " unset" : Text({"=", value})});
}

// Qt's handler while a DisplayOpenWatch is watching; null otherwise.
QtMessageHandler previous_handler = nullptr;

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Messages that are not fatal go on to the handler that was in place before, when there is one.
  if (type != QtFatalMsg) {
    if (previous_handler != nullptr) previous_handler(type, context, message);
    return;
  }
  const DisplayEnvironment environment = ProcessDisplayEnvironment();
  const std::string line =
      Text({"tickmeter: needs an X11 or Wayland session, but Qt could not open a display (",
            Shown("DISPLAY", environment.display), ", ", Shown("WAYLAND_DISPLAY", environment.wayland_display),
            ", ", Shown("QT_QPA_PLATFORM", environment.qt_qpa_platform), ").\n"});
  // Written straight to stderr rather than through Qt's logging, which is the very thing being
  // intercepted.
  std::fputs(line.c_str(), stderr);
  // Qt is half set up: end without running its destructors.
  std::_Exit(1);
}

}  // namespace

std::variant<EarlyAnswer, MeterRun> ReadCommandLine(std::span<const char* const> arguments) {
  bool help = false;
  bool version = false;
  MeterRun run;
  // Arguments may come in any order, and a later --count replaces an earlier one. The first bad
  // argument returns at once, before --help is weighed, so "--help --bogus" ends with status 2.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      help = true;
    } else if (argument == "--version") {
      version = true;
    } else if (argument == "--print") {
      run.print = true;
    } else if (argument == "--count" || argument.starts_with(kCountEquals)) {
      std::optional<std::string_view> value;
      // "--count=" with nothing after it gives an empty value, which ReadCount refuses with the
      // "not ''" wording. A bare --count as the last argument has no value at all and gets the
      // shorter message.
      if (argument != "--count") {
        value = argument.substr(kCountEquals.size());
      } else if (i + 1 < arguments.size()) {
        // The next argument is taken even if it starts with '-': "--count --print" is refused as
        // "not '--print'".
        value = arguments[++i];
      }
      if (!value) return EarlyAnswer{2, Text({"tickmeter: --count needs ", kCountRange, "\n"}), true};
      run.count = ReadCount(*value);
      if (!run.count) {
        return EarlyAnswer{2, Text({"tickmeter: --count needs ", kCountRange, ", not '", *value, "'\n"}), true};
      }
    } else {
      const std::string_view what = argument.starts_with('-') ? "unknown option" : "unexpected argument";
      return EarlyAnswer{2, Text({"tickmeter: ", what, " '", argument, "'\n", kUsage}), true};
    }
  }
  // These checks run only after the whole line is read. --help wins over --version, and both win
  // over a --count given without --print.
  if (help) return EarlyAnswer{0, Text({kUsage, kHelp}), false};
  if (version) return EarlyAnswer{0, Text({"tickmeter ", TICKMETER_VERSION_TEXT, "\n"}), false};
  if (run.count && !run.print) {
    return EarlyAnswer{2, "tickmeter: --count goes with --print: it ends the printed figures after N samples\n",
                       true};
  }
  return run;
}

std::optional<EarlyAnswer> CheckDisplay(const DisplayEnvironment& environment) {
  // With no QT_QPA_PLATFORM, either variable is enough.
  if (environment.qt_qpa_platform.empty()) {
    if (!environment.display.empty() || !environment.wayland_display.empty()) return std::nullopt;
    return EarlyAnswer{
        1, "tickmeter: needs an X11 or Wayland session, but neither DISPLAY nor WAYLAND_DISPLAY is set.\n", true};
  }
  // QT_QPA_PLATFORM is a list that Qt tries in turn: one usable entry will do.
  std::vector<DisplayKind> unusable;
  std::string_view rest = environment.qt_qpa_platform;
  while (!rest.empty()) {
    // Splits the list on ';'. For "wayland;xcb" with only DISPLAY set, Wayland is noted as
    // unusable, and then xcb, which is named, makes the list usable.
    const std::size_t end = rest.find(';');
    const std::optional<DisplayKind> kind = DisplayNeeded(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // An entry that needs no display, or whose variable is set, settles the whole list as usable.
    if (!kind || !Named(*kind, environment).empty()) return std::nullopt;
    // Duplicates are skipped, so "wayland;wayland-egl" lists Wayland once. unusable therefore
    // holds at most the two kinds, which makes `both` exact.
    if (std::ranges::none_of(unusable, [&](const DisplayKind& seen) { return seen.variable == kind->variable; })) {
      unusable.push_back(*kind);
    }
  }
  if (unusable.empty()) return std::nullopt;
  const bool both = unusable.size() == 2;
  // With "xcb;wayland" and neither variable set, this gives "asks for X11 or Wayland, but neither
  // DISPLAY nor WAYLAND_DISPLAY is set".
  const std::string asks =
      both ? Text({unusable[0].session, " or ", unusable[1].session}) : std::string(unusable[0].session);
  const std::string missing =
      both ? Text({"neither ", unusable[0].variable, " nor ", unusable[1].variable, " is set"})
           : Text({unusable[0].variable, " is not set"});
  return EarlyAnswer{1,
                     Text({"tickmeter: needs an X11 or Wayland session: QT_QPA_PLATFORM=",
                           environment.qt_qpa_platform, " asks for ", asks, ", but ", missing, ".\n"}),
                     true};
}

std::variant<int, MeterRun> AnswerCommandLine(int argc, const char* const* argv) {
  const std::span<const char* const> arguments(argv, static_cast<std::size_t>(argc));
  const std::variant<EarlyAnswer, MeterRun> command_line =
      ReadCommandLine(arguments.empty() ? arguments : arguments.subspan(1));
  std::optional<EarlyAnswer> answer;
  if (const auto* early = std::get_if<EarlyAnswer>(&command_line)) {
    answer = *early;
  } else if (!std::get<MeterRun>(command_line).print) {
    answer = CheckDisplay(ProcessDisplayEnvironment());
  }
  if (!answer) return std::get<MeterRun>(command_line);
  // Help and version go to standard output, and errors to standard error.
  std::fputs(answer->text.c_str(), answer->to_standard_error ? stderr : stdout);
  return answer->exit_status;
}

DisplayOpenWatch::DisplayOpenWatch() { previous_handler = qInstallMessageHandler(OnQtMessage); }

DisplayOpenWatch::~DisplayOpenWatch() { Opened(); }

void DisplayOpenWatch::Opened() {
  // After the first call previous_handler is null, so the destructor's call changes nothing.
  if (previous_handler == nullptr) return;
  qInstallMessageHandler(previous_handler);
  previous_handler = nullptr;
}

}  // namespace window_qt
