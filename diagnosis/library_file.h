#pragma once
// What a file offered as a counter library is, from its headers alone: a
// portable reader of Windows (PE) and ELF headers over a byte buffer. The
// meter reads a file with it only after the file failed to load or to give
// "ReadTicks", to say why in the user's words.
//
// Contract:
// - Any bytes are safe input. Every read is checked against the buffer;
//   a field that points outside it leaves what it would tell unknown. No
//   input makes the reader read outside `bytes`, overflow, or take more than
//   time and memory in proportion to the buffer's size.
// - `bytes` may hold only the start of the file (a read stopped at a cap);
//   `file_size` is the whole file's size. Only `file_size` decides whether
//   the file is cut short.
// - Lists keep the names in the file's order, each name a NUL-ended string
//   inside the buffer of at most kMaxNameLength characters, at most
//   kMaxNames of them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace diagnosis {

enum class FileFormat {
  kEmpty,    // no bytes at all
  kText,     // printable text, no binary file
  kUnknown,  // neither of the formats below
  kPe,       // Windows DLL or program
  kElf,      // ELF shared object, program or object file
};

enum class ImageKind {
  kUnknown,
  kLibrary,  // a Windows DLL; an ELF shared object
  kProgram,  // a Windows program; an ELF executable, position-independent or not
  kObject,   // an ELF relocatable object file, not yet linked
};

// The code a loader takes: a program loads only libraries of its own platform.
struct Platform {
  FileFormat format = FileFormat::kEmpty;
  std::uint16_t machine = 0;  // PE: IMAGE_FILE_MACHINE_*; ELF: EM_*
  unsigned bits = 0;          // 32 or 64; 0 when unknown
};

// A file's platform, and the rest of what its headers tell.
struct LibraryFile : Platform {
  static constexpr std::size_t kMaxNames = 4096;
  static constexpr std::size_t kMaxNameLength = 512;

  std::uint64_t size = 0;
  ImageKind kind = ImageKind::kUnknown;
  // The least size that the headers say the file has; cut short when larger
  // than `size`. Of that, what the loader maps into memory: a file cut short
  // there faults whoever touches the pages past its end.
  std::uint64_t described_size = 0;
  std::uint64_t mapped_size = 0;
  // The libraries the file needs to load: PE imported DLLs, ELF DT_NEEDED.
  std::vector<std::string> needed;
  // The names it exports: PE export names, ELF defined dynamic functions
  // (from the dynamic segment, as the loader finds them, or else from the
  // section headers).
  std::vector<std::string> exports;
  std::uint64_t export_count = 0;  // all of them, even past kMaxNames
  // PE: the functions that it exports by ordinal alone, under no name.
  std::uint64_t unnamed_export_count = 0;

  bool cut_short() const { return described_size > size; }
};

LibraryFile ReadLibraryFile(std::span<const unsigned char> buffer, std::uint64_t file_size);

// Reads at most `cap` bytes of the file; no value when it cannot be read.
std::optional<LibraryFile> ReadLibraryFileAt(const std::filesystem::path& path,
                                             std::uint64_t cap = std::uint64_t{64} << 20);

// The architecture's everyday name: "x86", "x86-64", "ARM", "ARM64", ... or
// "machine 0x1234".
std::string ArchitectureName(FileFormat format, std::uint16_t machine);

// What the file is, for a sentence such as "the file ... is <this>":
// "a 64-bit x86-64 Windows DLL", "a 32-bit ARM ELF shared object",
// "a 32-bit x86 Windows program", "empty (0 bytes)", "a text file (57 bytes)".
std::string Describe(const LibraryFile& file);

}  // namespace diagnosis
