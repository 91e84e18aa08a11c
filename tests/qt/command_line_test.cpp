// The meter's answers before it opens a display: its command line, and the
// environment that names the display Qt will open.
#include <QRegularExpression>
#include <QTest>

#include <optional>
#include <variant>
#include <vector>

#include "command_line.h"

namespace {

// Refusals of an unknown option or a stray argument end with this line, and the help text starts
// with it. Its brackets and bars are regular-expression syntax, so the patterns escape it first.
constexpr const char* kUsageLine = "Usage: tickmeter [--help | --version | --print [--count N]]\n";

// An answer's status and stream as one text, for a readable comparison.
QString Outcome(const std::optional<window_qt::EarlyAnswer>& answer) {
  // No answer means the check let the meter go on; it reads the same as a command line that runs
  // the meter without --print.
  if (!answer) return QStringLiteral("the meter runs");
  return QStringLiteral("status %1 on %2")
      .arg(answer->exit_status)
      .arg(answer->to_standard_error ? "standard error" : "standard output");
}

// How the command line has the meter run, or its answer's status and stream.
QString Outcome(const std::variant<window_qt::EarlyAnswer, window_qt::MeterRun>& command_line) {
  // An early answer goes through the optional overload, so both kinds of result are worded alike.
  if (const auto* answer = std::get_if<window_qt::EarlyAnswer>(&command_line))
    return Outcome(std::optional<window_qt::EarlyAnswer>(*answer));
  // get cannot throw here, because get_if found no EarlyAnswer and the variant therefore holds a
  // MeterRun.
  const window_qt::MeterRun& run = std::get<window_qt::MeterRun>(command_line);
  if (!run.print) return QStringLiteral("the meter runs");
  if (!run.count) return QStringLiteral("the meter prints");
  // For example, --print --count 3 reads as "the meter prints 3 samples".
  return QStringLiteral("the meter prints %1 samples").arg(*run.count);
}

}  // namespace

// QTEST_APPLESS_MAIN runs these slots without a QApplication, and neither slot creates one; both
// call the parsing functions directly.
class CommandLineTest : public QObject {
  Q_OBJECT

 private slots:
  void ReadsTheCommandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("pattern");  // the whole text, as a regular expression

    const QString usage = QRegularExpression::escape(kUsageLine);
    // A row whose outcome is a run leaves the pattern empty, because ReadsTheCommandLine matches
    // text only for an early answer.
    QTest::newRow("none") << QStringList() << "the meter runs"
                          << "";
    // The pattern is anchored at both ends, and with DotMatchesEverythingOption each .* spans
    // lines. It fixes the opening usage line and the final line's end, and between them only the
    // names it must contain.
    const QString help =
        "^" + usage + "Shows how fast .*ReadTicks.*Vantrel\\.dll.*--version.*tickmeter\\(1\\)\\.\n$";
    QTest::newRow("--help") << QStringList{"--help"} << "status 0 on standard output" << help;
    QTest::newRow("-h") << QStringList{"-h"} << "status 0 on standard output" << help;
    QTest::newRow("--version") << QStringList{"--version"} << "status 0 on standard output"
                               << "^tickmeter \\d+\\.\\d\\d\n$";
    // The order of options does not matter here: --help answers even when --version comes first.
    QTest::newRow("help wins over version")
        << QStringList{"--version", "--help"} << "status 0 on standard output" << help;
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "status 2 on standard error"
                                    << "^tickmeter: unknown option '--bogus'\n" + usage + "$";
    // Qt's own -platform is refused like any unknown option; the reader knows only the meter's
    // options.
    QTest::newRow("Qt's own option is not the meter's")
        << QStringList{"-platform", "xcb"} << "status 2 on standard error"
        << "^tickmeter: unknown option '-platform'\n" + usage + "$";
    // A misspelt option is refused even next to --help, so the refusal outranks the help answer.
    QTest::newRow("an unknown one among known ones")
        << QStringList{"--help", "--versoin"} << "status 2 on standard error"
        << "^tickmeter: unknown option '--versoin'\n" + usage + "$";
    // A bare argument, even an empty one, is an unexpected argument rather than an unknown option.
    // Its exact text appears in quotes, which gives '' for the empty one.
    QTest::newRow("a file name") << QStringList{"Vantrel.dll"} << "status 2 on standard error"
                                 << "^tickmeter: unexpected argument 'Vantrel.dll'\n" + usage + "$";
    QTest::newRow("an empty argument") << QStringList{""} << "status 2 on standard error"
                                       << "^tickmeter: unexpected argument ''\n" + usage + "$";

    QTest::newRow("--print") << QStringList{"--print"} << "the meter prints"
                             << "";
    QTest::newRow("--print --count N") << QStringList{"--print", "--count", "3"} << "the meter prints 3 samples"
                                       << "";
    // --count may come before --print, and it may take the --count=N form.
    QTest::newRow("--count=N first") << QStringList{"--count=12", "--print"} << "the meter prints 12 samples"
                                     << "";
    // Leading zeros are read as decimal, so 007 is 7.
    QTest::newRow("leading zeros") << QStringList{"--print", "--count", "007"} << "the meter prints 7 samples"
                                   << "";
    // This is the top of the range the refusals name; the next value up is refused below.
    QTest::newRow("the largest count") << QStringList{"--print", "--count", "9007199254740992"}
                                       << "the meter prints 9007199254740992 samples"
                                       << "";
    // With repeated --count options the last one wins: 5 and then 2 gives 2.
    QTest::newRow("the last --count counts")
        << QStringList{"--print", "--count", "5", "--count=2"} << "the meter prints 2 samples"
        << "";
    QTest::newRow("help wins over --print")
        << QStringList{"--print", "--help"} << "status 0 on standard output" << help;
    // Each refusal of a --count: one line that names it and its value.
    const QString range = "a whole number of samples from 1 to 9007199254740992";
    // Builds the anchored one-line refusal for a value. The value is escaped so that texts such as
    // 1.5 or +3 match literally. Unlike an unknown option, this refusal has no usage line.
    const auto refused = [&](const QString& value) {
      return "^tickmeter: --count needs " + range + ", not '" + QRegularExpression::escape(value) + "'\n$";
    };
    QTest::newRow("--count missing") << QStringList{"--print", "--count"} << "status 2 on standard error"
                                     << "^tickmeter: --count needs " + range + "\n$";
    // The refused values are zero, a negative number, letters, a fraction, an explicit plus sign,
    // a leading space, hex, an empty value, one past the top, a number beyond 64 bits, and another
    // option taken as the value. Only plain decimal digits within range pass.
    for (const QString& value : QStringList{"0", "-5", "abc", "1.5", "+3", " 3", "0x10", "", "9007199254740993",
                                            "99999999999999999999999", "--print"}) {
      QTest::newRow(qPrintable("--count '" + value + "'"))
          << QStringList{"--print", "--count", value} << "status 2 on standard error" << refused(value);
    }
    // An empty value after = is refused the same way as an empty separate argument, with the same
    // '' in the message.
    QTest::newRow("--count= with nothing")
        << QStringList{"--print", "--count="} << "status 2 on standard error" << refused("");
    // --count without --print gets a line of its own that explains what it is for, and no usage
    // line.
    QTest::newRow("--count without --print")
        << QStringList{"--count", "3"} << "status 2 on standard error"
        << "^tickmeter: --count goes with --print: it ends the printed figures after N samples\n$";
    QTest::newRow("an unknown option beside --print")
        << QStringList{"--print", "--bogus"} << "status 2 on standard error"
        << "^tickmeter: unknown option '--bogus'\n" + usage + "$";
  }

  // argv holds only the arguments, with no program name in front of them.
  void ReadsTheCommandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, outcome);
    QFETCH(QString, pattern);
    // texts is complete before any pointer is taken, so no later push_back can move the arrays
    // that the pointers in argv refer to.
    std::vector<QByteArray> texts;
    for (const QString& argument : arguments) texts.push_back(argument.toUtf8());
    std::vector<const char*> argv;
    argv.reserve(texts.size());
    for (const QByteArray& text : texts) argv.push_back(text.constData());

    const std::variant<window_qt::EarlyAnswer, window_qt::MeterRun> command_line =
        window_qt::ReadCommandLine(argv);
    // Status and stream are compared first; the text is checked only when there is an early
    // answer.
    QCOMPARE(Outcome(command_line), outcome);
    if (const auto* answer = std::get_if<window_qt::EarlyAnswer>(&command_line)) {
      const QString text = QString::fromStdString(answer->text);
      // The failure message prints the actual text, so a mismatch shows what was written.
      QVERIFY2(QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption).match(text).hasMatch(),
               qPrintable(text));
    }
  }

  // The three columns are the values of QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY, and an empty
  // value stands for one that is not set.
  void ChecksTheDisplay_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("waylandDisplay");
    QTest::addColumn<QString>("line");  // empty: the meter goes on to open the display

    const QString neither =
        "tickmeter: needs an X11 or Wayland session, but neither DISPLAY nor WAYLAND_DISPLAY is set.\n";
    // When no platform is named, either display variable is enough.
    QTest::newRow("X11") << ""
                         << ":0"
                         << ""
                         << "";
    QTest::newRow("Wayland") << ""
                             << ""
                             << "wayland-0"
                             << "";
    QTest::newRow("both") << ""
                          << ":0"
                          << "wayland-0"
                          << "";
    QTest::newRow("no display") << ""
                                << ""
                                << "" << neither;
    // Once xcb is asked for, only DISPLAY counts, and a set WAYLAND_DISPLAY does not help.
    QTest::newRow("xcb asked for, without DISPLAY")
        << "xcb"
        << ""
        << "wayland-0"
        << "tickmeter: needs an X11 or Wayland session: QT_QPA_PLATFORM=xcb asks for X11, but DISPLAY is not "
           "set.\n";
    QTest::newRow("xcb asked for, with DISPLAY") << "xcb"
                                                 << ":0"
                                                 << ""
                                                 << "";
    QTest::newRow("wayland asked for, without WAYLAND_DISPLAY")
        << "wayland"
        << ":0"
        << ""
        << "tickmeter: needs an X11 or Wayland session: QT_QPA_PLATFORM=wayland asks for Wayland, but "
           "WAYLAND_DISPLAY is not set.\n";
    // wayland-egl counts as Wayland, options after the colon do not matter, and WAYLAND_DISPLAY
    // may be a path.
    QTest::newRow("wayland-egl with options, with WAYLAND_DISPLAY") << "wayland-egl:foo=1"
                                                                    << ""
                                                                    << "/run/w"
                                                                    << "";
    // A semicolon list passes if any entry's display is set; here that is xcb with :0.
    QTest::newRow("a list with one usable entry") << "wayland;xcb"
                                                  << ":0"
                                                  << ""
                                                  << "";
    // When no entry is usable, the message names the kinds and their variables in the order the
    // list gives them.
    QTest::newRow("a list with none")
        << "wayland;xcb"
        << ""
        << ""
        << "tickmeter: needs an X11 or Wayland session: QT_QPA_PLATFORM=wayland;xcb asks for Wayland or X11, but "
           "neither WAYLAND_DISPLAY nor DISPLAY is set.\n";
    // A kind that the list names twice is mentioned only once.
    QTest::newRow("a list naming one kind twice")
        << "wayland-egl;wayland"
        << ":0"
        << ""
        << "tickmeter: needs an X11 or Wayland session: QT_QPA_PLATFORM=wayland-egl;wayland asks for Wayland, but "
           "WAYLAND_DISPLAY is not set.\n";
    // A platform other than the X11 and Wayland ones needs no display, and a list that includes
    // one passes even with nothing set.
    QTest::newRow("a platform that needs no display") << "offscreen"
                                                      << ""
                                                      << ""
                                                      << "";
    QTest::newRow("a list ending in one") << "xcb;offscreen"
                                          << ""
                                          << ""
                                          << "";
  }

  void ChecksTheDisplay() {
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, waylandDisplay);
    QFETCH(QString, line);
    // The std::string copies are held in named locals so that they live through the call to
    // CheckDisplay.
    const std::string platform_text = platform.toStdString();
    const std::string display_text = display.toStdString();
    const std::string wayland_text = waylandDisplay.toStdString();

    const std::optional<window_qt::EarlyAnswer> answer =
        window_qt::CheckDisplay({platform_text, display_text, wayland_text});
    // Every refusal from the display check is status 1 on standard error, whereas a refused
    // command line gives status 2.
    QCOMPARE(Outcome(answer), line.isEmpty() ? "the meter runs" : "status 1 on standard error");
    if (answer) QCOMPARE(QString::fromStdString(answer->text), line);
  }
};

QTEST_APPLESS_MAIN(CommandLineTest)
#include "command_line_test.moc"
