// Standard error on POSIX systems: write(2), again after an interruption,
// with SIGPIPE held back; the writer thread is woken and waited for through
// pipes, whose calls are safe in a fault's aftermath.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <ctime>

#include "standard_error_write.h"

namespace guard {
namespace {

// A byte in `handed` gives the writer thread the text; a byte in `written`
// says that the write has ended.
int handed_read = -1;
int handed_write = -1;
int written_read = -1;
int written_write = -1;
std::atomic<const char*> handed_text{nullptr};
std::atomic<std::size_t> handed_size{0};

void* WriteWhenHanded(void* /*unused*/) {
  char byte = 0;
  while (read(handed_read, &byte, 1) < 0 && errno == EINTR) {
  }
  const std::size_t size = handed_size.load(std::memory_order_acquire);
  WriteToStandardError({handed_text.load(std::memory_order_acquire), size});
  while (write(written_write, &byte, 1) < 0 && errno == EINTR) {
  }
  return nullptr;
}

}  // namespace

void WriteToStandardError(std::string_view text) {
  // A reader that has gone raises SIGPIPE, which would end the meter before
  // it shows its report: the signal is held back for the write, and one
  // that the write raised is taken before it is let through again.
  sigset_t pipe_signal;
  sigset_t before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  bool reader_gone = false;
  while (!text.empty()) {
    const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      reader_gone = written < 0 && errno == EPIPE;
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  if (!sigismember(&before, SIGPIPE)) {
    if (reader_gone) {
      const timespec no_wait{};
      while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_UNBLOCK, &pipe_signal, nullptr);
  }
}

bool StartStandardErrorWriter() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  handed_read = ends[0];
  handed_write = ends[1];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  written_read = ends[0];
  written_write = ends[1];
  // Signals meant for the process go to other threads: this one starts with
  // all of them blocked, and a SIGPIPE of its write stays pending here.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_t writer{};
  const bool started = pthread_create(&writer, nullptr, WriteWhenHanded, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (started) pthread_detach(writer);
  return started;
}

void HandToStandardErrorWriter(std::string_view text, std::chrono::milliseconds wait) {
  handed_size.store(text.size(), std::memory_order_release);
  handed_text.store(text.data(), std::memory_order_release);
  const char byte = 1;
  while (write(handed_write, &byte, 1) < 0 && errno == EINTR) {
  }
  pollfd written{written_read, POLLIN, 0};
  while (poll(&written, 1, static_cast<int>(wait.count())) < 0 && errno == EINTR) {
  }
}

}  // namespace guard
