#pragma once
// diagnosis/: why a counter library was refused, in the user's words. The
// reader of a file's headers (library_file.h), safe on any file, and every
// report text about the library: not found, refused, no function, a fault
// or an abort inside it, a call that does not return. Pure: it reads bytes
// and writes text, and does nothing of its own to the process.
//
// The reports that say why the counter library could not be bound, in the
// user's words: what is wrong, with the file's full path, and what the meter
// needs instead. The same texts on every system: the platform finds the
// facts (where it looked, what the loader said, which import is missing),
// these functions word them.
//
// Each report's first sentence names the library as "Vantrel.dll" (quoted);
// reports about the function also name it quoted ("ReadTicks"), the others
// never quote it. Lines are separated by '\n'.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fixed_text.h"
#include "library_file.h"

namespace diagnosis {

// What the meter asks for, and where its loader looked.
struct LibraryWanted {
  std::string_view library_name;   // Vantrel.dll
  std::string_view function_name;  // ReadTicks
  Platform platform;               // the program's own: it loads no other
};

// The kind of library this program loads: its own format, architecture and bits.
std::string DescribeWanted(const LibraryWanted& wanted);

// No file anywhere the meter looked: `beside` is the full path beside the
// program, `system_places` where the system looked after it, `ignored` the
// full path of a file of that name in the current folder (empty: none).
std::string NotFoundReport(const LibraryWanted& wanted, std::string_view beside, std::string_view system_places,
                           std::string_view ignored = {});

// The file at `path` (empty when the loader did not say which) was found
// but did not load. `file` is what it is (no value when it could not be
// read), `missing_library` a library that it needs and that was not found
// (empty when none), `loader_words` the system's own reason.
std::string LoadFailureReport(const LibraryWanted& wanted, std::string_view path,
                              const std::optional<LibraryFile>& file, std::string_view missing_library,
                              std::string_view loader_words);

// The library at `path` loaded but exports no function of the wanted name.
std::string MissingFunctionReport(const LibraryWanted& wanted, std::string_view path,
                                  const std::optional<LibraryFile>& file);

// How an exported name relates to the wanted function name.
enum class ExportedForm {
  kUnrelated,
  kDecorated,  // _ReadTicks@4, ReadTicks@4, _ReadTicks: a C compiler's decoration
  kCppName,    // _Z9ReadTicksPi, ?ReadTicks@@YGHPAH@Z: a C++ compiler's name
  kOtherCase,  // readticks
};
ExportedForm ClassifyExport(std::string_view exported, std::string_view function_name);

// Where the Linux meter looked after the program's folder, in that order, for
// NotFoundReport's `system_places`: "the folders of LD_LIBRARY_PATH, /opt/a
// and /opt/b, then the system's library folders, /lib and /usr/lib".
std::string SearchedFolders(const std::vector<std::string>& environment_folders,
                            const std::vector<std::string>& system_folders);

// How the library's own code failed, as the guard saw it.
enum class LibraryFailure {
  kFaultWhileLoading,
  kAbortWhileLoading,
  kRefusedToLoad,  // Windows: its DllMain returned FALSE
  kFaultInFunction,
  kAbortInFunction,
  kWrongConvention,  // 32-bit Windows: the function is not stdcall
};

// The report of such a failure in the file at `path` (empty when no file
// was chosen): what happened (`what`, the guard's words; unused for a
// refusal), then on a line of its own what that usually means. Put together
// in `report` without allocating, since it is written where the library may
// have left the C runtime's heap locked or broken.
void LibraryFailureReport(guard::FixedText& report, std::string_view library_name, std::string_view function_name,
                          LibraryFailure failure, std::string_view what, std::string_view path);

// The report of a call that has not returned for `seconds`: the file at
// `path` (empty before one was chosen) and, for the first call, that it also
// loads the library. Written by a thread of its own while the call goes on,
// and so without allocating.
void LibraryHangReport(guard::FixedText& report, std::string_view library_name, std::string_view function_name,
                       std::uint32_t seconds, std::string_view path, bool first_call);

}  // namespace diagnosis
