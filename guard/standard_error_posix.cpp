// Standard error on POSIX systems: write(2), again after an interruption.
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "standard_error_write.h"

namespace measure {

void WriteToStandardError(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace measure
