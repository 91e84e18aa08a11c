#include "report_process.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QIcon>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "report_box.h"

namespace window_qt {
namespace {

int report_socket = -1;

void TellMeterShown() {
  // A meter that has gone meanwhile ends this process too; no SIGPIPE first.
  static_cast<void>(send(report_socket, "!", 1, MSG_NOSIGNAL));
}

// Whether `descriptor` is a socket whose other end this process's parent
// made: the one that the meter hands to its report process.
bool FromParent(int descriptor) {
  struct stat file {};
  ucred peer{};
  socklen_t size = sizeof peer;
  return fstat(descriptor, &file) == 0 && S_ISSOCK(file.st_mode) &&
         getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == getppid();
}

// All that the meter sent, up to its shutdown.
QByteArray ReceiveReport(int descriptor) {
  QByteArray report;
  char chunk[4096];
  for (;;) {
    const ssize_t got = recv(descriptor, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return report;
    report.append(chunk, got);
  }
}

}  // namespace

std::optional<int> ShowReportIfAsked(int argc, char* argv[]) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread starts
  const char* named = std::getenv(kReportSocketVariable);
  if (named == nullptr) return std::nullopt;
  const std::string_view number = named;
  int descriptor = -1;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), descriptor);
  const bool whole_number = error == std::errc() && end == number.data() + number.size();
  // Nothing that this process starts is a report process.
  unsetenv(kReportSocketVariable);  // NOLINT(concurrency-mt-unsafe): no thread runs yet
  // A report of a meter that has been ended meanwhile goes with it; one
  // that ended before this line leaves another parent, and no report.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (!whole_number || !FromParent(descriptor)) {
    std::fprintf(stderr, "tickmeter: %s is set, but this process was not started by the meter to show a report\n",
                 kReportSocketVariable);
    return 2;
  }
  report_socket = descriptor;
  const QByteArray report = ReceiveReport(descriptor);
  int qt_argc = argc > 0 ? 1 : 0;
  QApplication app(qt_argc, argv);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/tickmeter.png")));
  ShowReportBox(QString::fromUtf8(report), nullptr, TellMeterShown);
  return 0;
}

}  // namespace window_qt
