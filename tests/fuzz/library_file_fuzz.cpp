// Feeds arbitrary bytes to the reader of library headers, as a whole file
// and as the start of a longer one (a read stopped at its cap), and words
// the reports from whatever it found. The sanitizers catch any read outside
// the buffer or undefined behaviour; the checks below, what the reader
// promises of its results.
//
// Seeds: small sound libraries of both formats (library_file_seeds/).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "library_file.h"
#include "library_report.h"

namespace {

using diagnosis::LibraryFile;

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void Check(const LibraryFile& file, std::uint64_t size) {
  if (file.size != size) Finding("the file's size is not the one given");
  if (file.exports.size() > LibraryFile::kMaxNames || file.needed.size() > LibraryFile::kMaxNames) {
    Finding("more names than the reader keeps");
  }
  for (const auto* names : {&file.exports, &file.needed}) {
    for (const std::string& name : *names) {
      if (name.empty() || name.size() > LibraryFile::kMaxNameLength || name.find('\0') != std::string::npos) {
        Finding("a name that is empty, too long or holds a NUL");
      }
    }
  }
  if (file.mapped_size > file.described_size) Finding("the mapped part is larger than the described size");
  if (diagnosis::Describe(file).empty()) Finding("no description");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const unsigned char> bytes(data, size);
  const LibraryFile whole = diagnosis::ReadLibraryFile(bytes, size);
  Check(whole, size);
  const LibraryFile start = diagnosis::ReadLibraryFile(bytes, std::uint64_t{size} + 4096);
  Check(start, std::uint64_t{size} + 4096);

  const diagnosis::LibraryWanted wanted{"Vantrel.dll", "ReadTicks", {diagnosis::FileFormat::kElf, 62, 64}};
  for (const std::string_view missing : {"", "libvantrel_helper.so"}) {
    if (diagnosis::LoadFailureReport(wanted, "/x/Vantrel.dll", whole, missing, "reason").empty()) {
      Finding("an empty report");
    }
  }
  if (diagnosis::MissingFunctionReport(wanted, "/x/Vantrel.dll", whole).empty()) Finding("an empty report");
  return 0;
}
