// Loading the counter library on Linux: looked for in the folders that
// library_search.h names, loaded by its full path, and explained from its
// headers and the loader's message when it does not load.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "library_file.h"
#include "library_loading.h"
#include "library_report.h"
#include "library_search.h"
#include "runtime_error.h"

// The program's own ELF header, placed by the linker under this name.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name is the linker's.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden")));

namespace counter_call {
namespace {

// The program's own kind: a shared object for its own machine and class.
diagnosis::LibraryWanted Wanted(const char* library_name, const char* function_name) {
  const auto* header = reinterpret_cast<const unsigned char*>(&__ehdr_start);
  const diagnosis::Platform platform =
      diagnosis::ReadLibraryFile({header, sizeof __ehdr_start}, sizeof __ehdr_start);
  return {library_name, function_name, platform};
}

// The library that the loader could not find for the one it was loading,
// from its message "<name>: cannot open shared object file: ...".
std::string MissingDependency(const std::string& reason, const std::string& path) {
  const std::size_t colon = reason.find(": cannot open shared object file");
  if (colon == std::string::npos || colon == 0) return {};
  std::string name = reason.substr(0, colon);
  return name == path || name.find('/') != std::string::npos ? std::string() : name;
}

// Says what is wrong with the file at `path`, now that it failed to load
// for `reason`.
[[noreturn]] void ThrowLoadFailure(const char* name, const char* function_name, const std::string& path,
                                   const std::string& reason) {
  const std::optional<diagnosis::LibraryFile> file = diagnosis::ReadLibraryFileAt(path);
  // The loader's message names the file first; the report names it already.
  const std::string_view words = reason.starts_with(path + ": ") ? std::string_view(reason).substr(path.size() + 2)
                                                                 : std::string_view(reason);
  throw measure::RuntimeError(diagnosis::LoadFailureReport(Wanted(name, function_name), path, file,
                                                           MissingDependency(reason, path), words));
}

// The first folder of the search that holds a file of that name: the one
// loaded, or reported. Empty when none does.
std::string FindLibrary(const LibrarySearch& search, const char* name) {
  for (const std::string& folder : search.Folders()) {
    std::string file = folder.ends_with('/') ? folder + name : folder + '/' + name;
    if (access(file.c_str(), F_OK) == 0) return file;
  }
  return {};
}

// The steps that run the library's code, under the guard: the loader's
// calls alone.
struct OpenStep {
  const char* path;
  void* library;
};

void TICKMETER_COUNTER_CALL Open(void* context) {
  auto& step = *static_cast<OpenStep*>(context);
  step.library = dlopen(step.path, RTLD_NOW | RTLD_LOCAL);
}

struct LookUpStep {
  void* library;
  const char* name;
  void* address;
};

// An indirect function's resolver is the library's code.
void TICKMETER_COUNTER_CALL LookUp(void* context) {
  auto& step = *static_cast<LookUpStep*>(context);
  step.address = dlsym(step.library, step.name);
}

std::string ReportMissingFunction(const char* library_name, const char* function_name, LibraryHandle library) {
  const link_map* loaded = nullptr;
  std::string path;
  if (dlinfo(library, RTLD_DI_LINKMAP, &loaded) == 0 && loaded != nullptr && loaded->l_name != nullptr) {
    path = loaded->l_name;
  }
  return diagnosis::MissingFunctionReport(Wanted(library_name, function_name), path,
                                          path.empty() ? std::nullopt : diagnosis::ReadLibraryFileAt(path));
}

}  // namespace

// The program carries no run path, and one of $ORIGIN would serve only
// dlopen calls made from the executable itself, not those that pass through
// a wrapper such as a sanitizer's: the file is named outright.
LibraryHandle LoadCounterLibrary(const char* name, const char* function_name) {
  const LibrarySearch search = ThisProcessLibrarySearch();
  const std::string path = FindLibrary(search, name);
  if (path.empty()) {
    const std::string beside = search.program_folder.empty() ? std::string() : search.program_folder + '/' + name;
    throw measure::RuntimeError(diagnosis::NotFoundReport(
        Wanted(name, function_name), beside,
        diagnosis::SearchedFolders(search.environment_folders, search.system_folders), CurrentFolderFile(name)));
  }
  // The loader maps a file's segments without checking that the file holds
  // them, and the first touch of a page past its end is a SIGBUS: a file
  // cut short there is refused first, from its headers.
  const std::optional<diagnosis::LibraryFile> headers =
      diagnosis::ReadLibraryFileAt(path, std::uint64_t{64} * 1024);
  if (headers && headers->mapped_size > headers->size) ThrowLoadFailure(name, function_name, path, "");
  PublishLibraryPath(path);
  OpenStep step{path.c_str(), nullptr};
  const guard::GuardedCallOutcome outcome = guard::RunGuarded(Open, &step);
  if (!outcome.succeeded()) RaiseLoadingFailure(name, outcome);
  if (step.library == nullptr) {
    const char* reason = dlerror();
    ThrowLoadFailure(name, function_name, path, reason != nullptr ? reason : "unknown reason");
  }
  return step.library;
}

std::uintptr_t LookUpCounterFunction(LibraryHandle library, const char* library_name, const char* function_name) {
  LookUpStep step{library, function_name, nullptr};
  const guard::GuardedCallOutcome outcome = guard::RunGuarded(LookUp, &step);
  if (!outcome.succeeded()) RaiseLoadingFailure(library_name, outcome);
  if (step.address == nullptr)
    throw measure::RuntimeError(ReportMissingFunction(library_name, function_name, library));
  return reinterpret_cast<std::uintptr_t>(step.address);
}

}  // namespace counter_call
