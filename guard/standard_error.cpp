#include "standard_error.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <cerrno>
#endif

namespace measure {
namespace {

std::atomic<bool> report_written{false};

void WriteAll(std::string_view text) {
#ifdef _WIN32
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
#else
  while (!text.empty()) {
    const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
#endif
}

}  // namespace

void WriteReportToStandardError(std::string_view message) {
  report_written.store(true, std::memory_order_relaxed);
  WriteAll("tickmeter: ");
  WriteAll(message);
  WriteAll("\n");
}

bool ReportWrittenToStandardError() { return report_written.load(std::memory_order_relaxed); }

}  // namespace measure
