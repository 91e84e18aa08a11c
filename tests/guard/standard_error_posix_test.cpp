// A report on a standard error that has lost its reader or that blocks: the
// write neither ends the process nor holds its maker. The report writer is
// one per process and takes the first report after it starts; any other is
// written by its maker, in either order of the tests.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "standard_error.h"

namespace guard {
namespace {

// Makes `descriptor` the process's standard error while it lives.
class StandardErrorAs {
 public:
  explicit StandardErrorAs(int descriptor) : saved_(dup(STDERR_FILENO)) { dup2(descriptor, STDERR_FILENO); }
  ~StandardErrorAs() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  StandardErrorAs(const StandardErrorAs&) = delete;
  StandardErrorAs& operator=(const StandardErrorAs&) = delete;

 private:
  int saved_;
};

bool Blocked(int signal) {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

bool Pending(int signal) {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, signal) == 1;
}

TEST(StandardErrorWithoutReader, TheReportEndsNothingAndLeavesTheSignalMaskAsItWas) {
  for (const bool blocked_before : {false, true}) {
    SCOPED_TRACE(blocked_before ? "SIGPIPE blocked by the caller" : "SIGPIPE let through");
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    if (blocked_before) pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    {
      const StandardErrorAs closed_pipe(ends[1]);
      // With SIGPIPE's default action the process would end here.
      WriteReportToStandardError("The counter library \"Vantrel.dll\" failed.");
    }
    close(ends[1]);
    EXPECT_EQ(Blocked(SIGPIPE), blocked_before);
    if (blocked_before) {
      // The caller's own pending signal is the caller's to take.
      EXPECT_TRUE(Pending(SIGPIPE));
      const timespec no_wait{};
      sigtimedwait(&pipe_signal, nullptr, &no_wait);
      pthread_sigmask(SIG_UNBLOCK, &pipe_signal, nullptr);
    }
    EXPECT_FALSE(Pending(SIGPIPE));
  }
}

// A pipe filled up to the last byte, so that any write to it blocks.
struct FullPipe {
  FullPipe() {
    int ends[2];
    if (pipe2(ends, O_NONBLOCK) != 0) return;
    reader = ends[0];
    writer = ends[1];
    const std::string page(4096, '#');
    while (write(writer, page.data(), page.size()) > 0) filled += page.size();
    while (write(writer, "#", 1) > 0) ++filled;
    fcntl(writer, F_SETFL, 0);
  }
  ~FullPipe() {
    close(reader);
    close(writer);
  }
  FullPipe(const FullPipe&) = delete;
  FullPipe& operator=(const FullPipe&) = delete;

  // Everything written after the filling, read until `expected` has come or
  // nothing more comes for 10 s.
  std::string ReadAfterFilling(std::size_t expected) const {
    std::string read;
    char chunk[4096];
    pollfd readable{reader, POLLIN, 0};
    while (read.size() < filled + expected && poll(&readable, 1, 10000) > 0) {
      const ssize_t got = ::read(reader, chunk, sizeof chunk);
      if (got <= 0) break;
      read.append(chunk, static_cast<std::size_t>(got));
    }
    return read.size() > filled ? read.substr(filled) : std::string();
  }

  int reader = -1;
  int writer = -1;
  std::size_t filled = 0;
};

// Without the writer the call below would never return: nobody reads the
// pipe until it has.
TEST(ReportWriter, AStandardErrorThatBlocksHoldsTheReportsMakerOnlyUntilTheWriterTakesOver) {
  StartReportWriter();
  const FullPipe full;
  ASSERT_GT(full.filled, 0u);
  {
    const StandardErrorAs blocked(full.writer);
    WriteReportToStandardError("The counter library \"Vantrel.dll\" has not returned.");
  }
  EXPECT_TRUE(ReportWrittenToStandardError());
  const std::string expected = "tickmeter: The counter library \"Vantrel.dll\" has not returned.\n";
  EXPECT_EQ(full.ReadAfterFilling(expected.size()), expected);
}

}  // namespace
}  // namespace guard
