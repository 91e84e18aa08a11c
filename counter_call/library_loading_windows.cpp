// Loading the counter library on Windows: beside the program, then from the
// system folder, and explained from its headers, the loader's error code
// and the DLLs it imports when it does not load.
#include <windows.h>
#include <winternl.h>

#include <cctype>
#include <optional>
#include <set>
#include <string>

#include "library_file.h"
#include "library_loading.h"
#include "library_report.h"
#include "runtime_error.h"

namespace counter_call {
namespace {

// The system's text for an error about the file `name`, which the text's
// "%1" stands for (as in "%1 is not a valid Win32 application").
std::string SystemErrorText(DWORD code, const char* name) {
  char text[256] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      text, sizeof text, nullptr);
  std::string message(text, length);
  if (const auto insert = message.find("%1"); insert != std::string::npos) message.replace(insert, 2, name);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return "system error " + std::to_string(code) + (message.empty() ? "" : ": " + message);
}

std::wstring Wide(const char* name) { return {name, name + std::char_traits<char>::length(name)}; }

// The file name in the program's own folder, or in the system folder.
std::wstring ProgramDirectoryFile(const char* name) {
  wchar_t path[MAX_PATH];
  std::wstring file(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  file.resize(file.find_last_of(L"\\/") + 1);
  return file + Wide(name);
}

std::wstring SystemDirectoryFile(const char* name) {
  wchar_t path[MAX_PATH];
  std::wstring file(path, GetSystemDirectoryW(path, MAX_PATH));
  file += L'\\';
  return file + Wide(name);
}

// Where a DLL of that name is loaded from: beside the program, then the
// system folder; the current directory never. Made before the load, which
// then allocates nothing.
struct LoadPlaces {
  explicit LoadPlaces(const char* library_name)
      : name(Wide(library_name)),
        beside(ProgramDirectoryFile(library_name)),
        system(SystemDirectoryFile(library_name)) {}
  std::wstring name;
  std::wstring beside;
  std::wstring system;
};

// `flags` says how (0: to run it).
HMODULE LoadBesideProgramOrFromSystem(const LoadPlaces& places, DWORD flags) {
  HMODULE module = LoadLibraryExW(places.name.c_str(), nullptr,
                                  flags | LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
    // A system without the search flags: name the two folders outright.
    module = LoadLibraryExW(places.beside.c_str(), nullptr, flags | LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr)
      module = LoadLibraryExW(places.system.c_str(), nullptr, flags | LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  return module;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int wide_length = static_cast<int>(text.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), wide_length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), wide_length, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The program's own kind: a DLL for its own machine and bits.
diagnosis::LibraryWanted Wanted(const char* library_name, const char* function_name) {
  const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const diagnosis::Platform platform{diagnosis::FileFormat::kPe, headers->FileHeader.Machine, sizeof(void*) * 8};
  return {library_name, function_name, platform};
}

// Whether the loader finds the DLL where it looks for the counter library's
// imports. It is looked for as data only, as dependency viewers do: none of
// its code runs.
bool Findable(const std::string& dll) {
  if (GetModuleHandleA(dll.c_str()) != nullptr) return true;
  HMODULE found = LoadBesideProgramOrFromSystem(LoadPlaces(dll.c_str()), LOAD_LIBRARY_AS_DATAFILE);
  if (found == nullptr) return false;
  FreeLibrary(found);
  return true;
}

// The first DLL that the file needs and the loader cannot find: one it
// imports, or one that a DLL shipped beside the program imports in turn.
// Each name is looked at once.
std::string FirstMissingImport(const diagnosis::LibraryFile& file, std::set<std::string>& seen) {
  for (const std::string& import : file.needed) {
    std::string name = import;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!seen.insert(name).second) continue;
    if (!Findable(import)) return import;
    const std::wstring shipped = ProgramDirectoryFile(import.c_str());
    if (!IsFile(shipped)) continue;
    if (const std::optional<diagnosis::LibraryFile> dll = diagnosis::ReadLibraryFileAt(shipped)) {
      if (std::string missing = FirstMissingImport(*dll, seen); !missing.empty()) return missing;
    }
  }
  return {};
}

// Says what is wrong, now that the load failed with `error`.
[[noreturn]] void ThrowLoadFailure(const char* name, const char* function_name, const LoadPlaces& places,
                                   DWORD error) {
  const diagnosis::LibraryWanted wanted = Wanted(name, function_name);
  const std::wstring* found = IsFile(places.beside)   ? &places.beside
                              : IsFile(places.system) ? &places.system
                                                      : nullptr;
  if (found == nullptr) {
    throw measure::RuntimeError(diagnosis::NotFoundReport(
        wanted, Utf8(places.beside), "the system folder, as " + Utf8(places.system), CurrentFolderFile(name)));
  }
  const std::optional<diagnosis::LibraryFile> file = diagnosis::ReadLibraryFileAt(*found);
  std::set<std::string> seen;
  const std::string missing =
      error == ERROR_MOD_NOT_FOUND && file ? FirstMissingImport(*file, seen) : std::string();
  throw measure::RuntimeError(
      diagnosis::LoadFailureReport(wanted, Utf8(*found), file, missing, SystemErrorText(error, name)));
}

std::string ReportMissingFunction(const char* library_name, const char* function_name, HMODULE library) {
  wchar_t path[MAX_PATH];
  const std::wstring file(path, GetModuleFileNameW(library, path, MAX_PATH));
  return diagnosis::MissingFunctionReport(Wanted(library_name, function_name), Utf8(file),
                                          file.empty() ? std::nullopt : diagnosis::ReadLibraryFileAt(file));
}

// The steps that run the library's code, under the guard: the loader's
// calls alone, and its error code read at once, before anything else can
// change it.
struct LoadStep {
  const LoadPlaces* places;
  HMODULE module;
  DWORD error;
};

void TICKMETER_COUNTER_CALL Load(void* context) {
  auto& step = *static_cast<LoadStep*>(context);
  step.module = LoadBesideProgramOrFromSystem(*step.places, 0);
  step.error = step.module == nullptr ? GetLastError() : ERROR_SUCCESS;
}

struct LookUpStep {
  HMODULE library;
  const char* name;
  FARPROC address;
};

// A forwarded export loads the DLL it is forwarded to, and runs its DllMain.
void TICKMETER_COUNTER_CALL LookUp(void* context) {
  auto& step = *static_cast<LookUpStep*>(context);
  step.address = GetProcAddress(step.library, step.name);
}

// Whether a load failed because of the exception that the guard saw raised
// during it: a loader that takes a fault (or an abort) in DllMain itself
// fails the load instead, with ERROR_DLL_INIT_FAILED (Windows) or with the
// exception's own code as an error code (Wine). An exception that the
// library's own handler took leaves the outcome the load's own.
bool FailedOfException(DWORD error, DWORD exception) {
  return exception != 0 &&
         (error == ERROR_DLL_INIT_FAILED || error == RtlNtStatusToDosError(static_cast<NTSTATUS>(exception)));
}

}  // namespace

LibraryHandle LoadCounterLibrary(const char* name, const char* function_name) {
  const LoadPlaces places(name);
  PublishLibraryPath(Utf8(IsFile(places.beside) ? places.beside : places.system));
  LoadStep step{&places, nullptr, ERROR_SUCCESS};
  const guard::GuardedCallOutcome outcome = guard::RunGuarded(Load, &step);
  if (!outcome.succeeded()) RaiseLoadingFailure(name, outcome);
  if (step.module != nullptr) return step.module;
  if (FailedOfException(step.error, outcome.system.first_exception)) {
    guard::GuardedCallOutcome seen;
    seen.fault = outcome.system.first_exception;
    RaiseLoadingFailure(name, seen);
  }
  if (step.error == ERROR_DLL_INIT_FAILED)
    RaiseLibraryFailure(name, {}, diagnosis::LibraryFailure::kRefusedToLoad, outcome);
  ThrowLoadFailure(name, function_name, places, step.error);
}

std::uintptr_t LookUpCounterFunction(LibraryHandle library, const char* library_name, const char* function_name) {
  LookUpStep step{static_cast<HMODULE>(library), function_name, nullptr};
  const guard::GuardedCallOutcome outcome = guard::RunGuarded(LookUp, &step);
  if (!outcome.succeeded()) RaiseLoadingFailure(library_name, outcome);
  if (step.address == nullptr) {
    throw measure::RuntimeError(ReportMissingFunction(library_name, function_name, step.library));
  }
  return reinterpret_cast<std::uintptr_t>(step.address);
}

}  // namespace counter_call
