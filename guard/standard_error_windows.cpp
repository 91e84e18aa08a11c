// Standard error on Windows: WriteFile on the standard error handle, which a
// GUI program started without one does not have.
#include <windows.h>

#include "standard_error_write.h"

namespace measure {

void WriteToStandardError(std::string_view text) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace measure
