// Standard error on Windows: WriteFile on the standard error handle, which a
// GUI program started without one does not have; the writer thread is woken
// and waited for through events.
#include <windows.h>

#include <atomic>
#include <cstddef>

#include "standard_error_write.h"

namespace guard {
namespace {

HANDLE handed = nullptr;
HANDLE written = nullptr;
std::atomic<const char*> handed_text{nullptr};
std::atomic<std::size_t> handed_size{0};

DWORD WINAPI WriteWhenHanded(void* /*unused*/) {
  WaitForSingleObject(handed, INFINITE);
  const std::size_t size = handed_size.load(std::memory_order_acquire);
  WriteToStandardError({handed_text.load(std::memory_order_acquire), size});
  SetEvent(written);
  return 0;
}

}  // namespace

void WriteToStandardError(std::string_view text) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD written_now = 0;
    if (!WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written_now, nullptr) || written_now == 0)
      return;
    text.remove_prefix(written_now);
  }
}

bool StartStandardErrorWriter() {
  handed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  written = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (handed == nullptr || written == nullptr) return false;
  const HANDLE writer = CreateThread(nullptr, 0, WriteWhenHanded, nullptr, 0, nullptr);
  if (writer == nullptr) return false;
  CloseHandle(writer);
  return true;
}

void HandToStandardErrorWriter(std::string_view text, std::chrono::milliseconds wait) {
  handed_size.store(text.size(), std::memory_order_release);
  handed_text.store(text.data(), std::memory_order_release);
  SetEvent(handed);
  WaitForSingleObject(written, static_cast<DWORD>(wait.count()));
}

}  // namespace guard
