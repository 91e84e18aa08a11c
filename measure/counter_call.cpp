#include "counter_call.h"

#include <atomic>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "fixed_text.h"
#include "floating_point_control.h"
#include "guarded_call.h"
#include "library_file.h"
#include "library_report.h"
#include "runtime_error.h"
#include "standard_error.h"

#ifdef _WIN32
#include <windows.h>

#include <cctype>
#include <set>
#else
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

// The program's own ELF header, placed by the linker under this name.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name is the linker's.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden")));
#endif

namespace measure {
namespace {

BindingCache read_ticks_cache{};
std::uint32_t last_library_error = 0;

// The library's path, published whole: each path is written once, into a
// buffer of its own, before it is made visible.
struct LibraryPathSlot {
  char path[1024] = {};
};
LibraryPathSlot library_path_slots[2];
std::atomic<const char*> library_path{""};

void PublishLibraryPath(std::string_view path) {
  static int next_slot = 0;
  LibraryPathSlot& slot = library_path_slots[next_slot];
  next_slot = 1 - next_slot;
  FixedText text(slot.path, sizeof slot.path);
  text << path;
  library_path.store(slot.path, std::memory_order_release);
}
#ifdef _WIN32
// The loader's error code of the latest failed load, noted where it fails:
// building the report's text clears the thread's last error.
DWORD failed_load_error = 0;
#endif

// The full path of a file of that name in the current folder, which the
// meter never loads from; empty when there is none.
std::string CurrentFolderFile(const char* name) {
  std::error_code unknown;
  const std::filesystem::path file = std::filesystem::current_path(unknown) / name;
  if (unknown || !std::filesystem::is_regular_file(file, unknown)) return {};
  const std::u8string utf8 = file.u8string();
  return std::string(utf8.begin(), utf8.end());
}

#ifdef _WIN32

using LibraryHandle = HMODULE;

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

// The file name in the program's own folder, or in the system folder.
std::wstring ProgramDirectoryFile(const char* name) {
  wchar_t path[MAX_PATH];
  std::wstring file(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  file.resize(file.find_last_of(L"\\/") + 1);
  return file.append(name, name + std::char_traits<char>::length(name));
}

std::wstring SystemDirectoryFile(const char* name) {
  wchar_t path[MAX_PATH];
  std::wstring file(path, GetSystemDirectoryW(path, MAX_PATH));
  file += L'\\';
  return file.append(name, name + std::char_traits<char>::length(name));
}

// Beside the program, then the system folder; the current directory never.
// `flags` says how (0: to run it).
HMODULE LoadBesideProgramOrFromSystem(const char* name, DWORD flags) {
  HMODULE module =
      LoadLibraryExA(name, nullptr, flags | LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
    // A system without the search flags: name the two folders outright.
    module = LoadLibraryExW(ProgramDirectoryFile(name).c_str(), nullptr, flags | LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
      module = LoadLibraryExW(SystemDirectoryFile(name).c_str(), nullptr, flags | LOAD_WITH_ALTERED_SEARCH_PATH);
    }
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
LibraryWanted Wanted(const char* library_name, const char* function_name) {
  const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  LibraryFile kind;
  kind.format = FileFormat::kPe;
  kind.machine = headers->FileHeader.Machine;
  kind.bits = sizeof(void*) * 8;
  return {library_name, function_name, kind};
}

// Whether the loader finds the DLL where it looks for the counter library's
// imports. It is looked for as data only, as dependency viewers do: none of
// its code runs.
bool Findable(const std::string& dll) {
  if (GetModuleHandleA(dll.c_str()) != nullptr) return true;
  HMODULE found = LoadBesideProgramOrFromSystem(dll.c_str(), LOAD_LIBRARY_AS_DATAFILE);
  if (found == nullptr) return false;
  FreeLibrary(found);
  return true;
}

// The first DLL that the file needs and the loader cannot find: one it
// imports, or one that a DLL shipped beside the program imports in turn.
// Each name is looked at once.
std::string FirstMissingImport(const LibraryFile& file, std::set<std::string>& seen) {
  for (const std::string& import : file.needed) {
    std::string name = import;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!seen.insert(name).second) continue;
    if (!Findable(import)) return import;
    const std::wstring shipped = ProgramDirectoryFile(import.c_str());
    if (!IsFile(shipped)) continue;
    if (const std::optional<LibraryFile> dll = ReadLibraryFileAt(shipped)) {
      if (std::string missing = FirstMissingImport(*dll, seen); !missing.empty()) return missing;
    }
  }
  return {};
}

// Says what is wrong, now that the load failed with `error`.
[[noreturn]] void ThrowLoadFailure(const char* name, DWORD error) {
  const LibraryWanted wanted = Wanted(name, kReadTicksName.text);
  const std::wstring beside = ProgramDirectoryFile(name), system = SystemDirectoryFile(name);
  const std::wstring* found = IsFile(beside) ? &beside : IsFile(system) ? &system : nullptr;
  if (found == nullptr) {
    throw RuntimeError(
        NotFoundReport(wanted, Utf8(beside), "the system folder, as " + Utf8(system), CurrentFolderFile(name)));
  }
  const std::optional<LibraryFile> file = ReadLibraryFileAt(*found);
  std::set<std::string> seen;
  const std::string missing =
      error == ERROR_MOD_NOT_FOUND && file ? FirstMissingImport(*file, seen) : std::string();
  throw RuntimeError(LoadFailureReport(wanted, Utf8(*found), file, missing, SystemErrorText(error, name)));
}

LibraryHandle LoadLibraryOrThrow(const char* name) {
  const std::wstring beside = ProgramDirectoryFile(name);
  PublishLibraryPath(Utf8(IsFile(beside) ? beside : SystemDirectoryFile(name)));
  const HMODULE module = LoadBesideProgramOrFromSystem(name, 0);
  if (module == nullptr) {
    failed_load_error = GetLastError();
    ThrowLoadFailure(name, failed_load_error);
  }
  return module;
}

std::string ReportMissingFunction(const DeclarationRecord& record, LibraryHandle library) {
  wchar_t path[MAX_PATH];
  const std::wstring file(path, GetModuleFileNameW(library, path, MAX_PATH));
  return MissingFunctionReport(Wanted(record.library_name, record.function_name), Utf8(file),
                               file.empty() ? std::nullopt : ReadLibraryFileAt(file));
}

std::uintptr_t FunctionAddress(LibraryHandle library, const char* name) {
  return reinterpret_cast<std::uintptr_t>(GetProcAddress(library, name));
}

std::uint32_t CaptureLastSystemError() { return GetLastError(); }

#else

using LibraryHandle = void*;

std::string ProgramDirectoryFile(const char* name) {
  std::error_code unknown;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", unknown);
  return program.empty() ? std::string() : (program.parent_path() / name).string();
}

// The program's own kind: a shared object for its own machine and class.
LibraryWanted Wanted(const char* library_name, const char* function_name) {
  const auto* header = reinterpret_cast<const unsigned char*>(&__ehdr_start);
  return {library_name, function_name, ReadLibraryFile({header, sizeof __ehdr_start}, sizeof __ehdr_start)};
}

// The folders where the loader looks for a library named without a
// directory, after those that /etc/ld.so.conf names (through its cache).
std::string SystemLibraryFolders() {
  std::string folders = "the system's library folders (those that /etc/ld.so.conf names";
  void* program = dlopen(nullptr, RTLD_NOW);
  Dl_serinfo size{};
  if (program != nullptr && dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_cnt > 0) {
    std::vector<Dl_serinfo> storage(size.dls_size / sizeof(Dl_serinfo) + 1);
    Dl_serinfo* search = storage.data();
    search->dls_size = size.dls_size;
    search->dls_cnt = size.dls_cnt;
    if (dlinfo(program, RTLD_DI_SERINFO, search) == 0) {
      for (unsigned i = 0; i < search->dls_cnt; ++i) {
        folders += (i + 1 == search->dls_cnt ? " and " : ", ") + std::string(search->dls_serpath[i].dls_name);
      }
    }
  }
  return folders + ")";
}

// The library that the loader could not find for the one it was loading,
// from its message "<name>: cannot open shared object file: ...".
std::string MissingDependency(const std::string& reason, const std::string& path) {
  const std::size_t colon = reason.find(": cannot open shared object file");
  if (colon == std::string::npos || colon == 0) return {};
  std::string name = reason.substr(0, colon);
  return name == path || name.find('/') != std::string::npos ? std::string() : name;
}

// Says what is wrong with the file at `path` (empty: the loader found none
// or said not which), now that it failed to load for `reason`.
[[noreturn]] void ThrowLoadFailure(const char* name, const std::string& beside, std::string path,
                                   const std::string& reason) {
  const LibraryWanted wanted = Wanted(name, kReadTicksName.text);
  if (path.empty() && reason.starts_with('/')) path = reason.substr(0, reason.find(": "));
  if (path.empty() && reason.starts_with(std::string(name) + ": cannot open shared object file")) {
    throw RuntimeError(NotFoundReport(wanted, beside, SystemLibraryFolders(), CurrentFolderFile(name)));
  }
  const std::optional<LibraryFile> file = path.empty() ? std::nullopt : ReadLibraryFileAt(path);
  // The loader's message names the file first; the report names it already.
  const std::string_view words = reason.starts_with(path + ": ") ? std::string_view(reason).substr(path.size() + 2)
                                                                 : std::string_view(reason);
  throw RuntimeError(LoadFailureReport(wanted, path, file, MissingDependency(reason, path), words));
}

// Beside the program's real file (through any symbolic link), named
// outright: the program carries no run path, and one of $ORIGIN would serve
// only dlopen calls made from the executable itself, not those that pass
// through a wrapper such as a sanitizer's. A file found there is the one
// loaded or reported. Otherwise the bare name, which the loader looks for in
// the system's library folders and never in the current directory.
LibraryHandle LoadLibraryOrThrow(const char* name) {
  const std::string beside = ProgramDirectoryFile(name);
  const bool found_beside = !beside.empty() && access(beside.c_str(), F_OK) == 0;
  if (found_beside) {
    // The loader maps a file's segments without checking that the file
    // holds them, and the first touch of a page past its end is a SIGBUS:
    // a file cut short there is refused first, from its headers.
    const std::optional<LibraryFile> headers = ReadLibraryFileAt(beside, std::uint64_t{64} * 1024);
    if (headers && headers->mapped_size > headers->size) ThrowLoadFailure(name, beside, beside, "");
  }
  PublishLibraryPath(found_beside ? beside : name);
  void* library = dlopen(found_beside ? beside.c_str() : name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    ThrowLoadFailure(name, beside, found_beside ? beside : "", reason ? reason : "unknown reason");
  }
  return library;
}

std::string ReportMissingFunction(const DeclarationRecord& record, LibraryHandle library) {
  const link_map* loaded = nullptr;
  std::string path;
  if (dlinfo(library, RTLD_DI_LINKMAP, &loaded) == 0 && loaded != nullptr && loaded->l_name != nullptr) {
    path = loaded->l_name;
  }
  return MissingFunctionReport(Wanted(record.library_name, record.function_name), path,
                               path.empty() ? std::nullopt : ReadLibraryFileAt(path));
}

std::uintptr_t FunctionAddress(LibraryHandle library, const char* name) {
  return reinterpret_cast<std::uintptr_t>(dlsym(library, name));
}

std::uint32_t CaptureLastSystemError() { return static_cast<std::uint32_t>(errno); }

#endif

}  // namespace

constinit const CountedName<12> kCounterLibraryName{12, "Vantrel.dll"};
constinit const CountedName<10> kReadTicksName{10, "ReadTicks"};
constinit const DeclarationRecord kReadTicksDeclaration{kCounterLibraryName.text, kReadTicksName.text, 0, 4,
                                                        &read_ticks_cache};

std::uintptr_t BindDeclaredFunction(const DeclarationRecord& record) {
  // The library stays loaded for the rest of the run.
  const LibraryHandle library = LoadLibraryOrThrow(record.library_name);
  record.cache->service_words[0] = reinterpret_cast<std::uintptr_t>(library);
  const std::uintptr_t address = FunctionAddress(library, record.function_name);
  if (address == 0) throw RuntimeError(ReportMissingFunction(record, library));
  record.cache->function_address = address;
  return address;
}

namespace {

// What each failure inside the library usually means, for the report's
// second line.
constexpr std::string_view kFaultMeaning =
    "This usually means the library has a bug, or was built for another program or system; ask its maker "
    "for a fixed build.";
constexpr std::string_view kLoadFaultMeaning =
    "This usually means the library's start-up code has a bug, or needs something this computer lacks; ask "
    "its maker for a fixed build.";
constexpr std::string_view kAbortMeaning =
    "This usually means the library stopped on an error of its own (a failed check, a damaged heap); what "
    "it wrote to standard error, if anything, says which. Ask its maker for a fixed build.";
constexpr std::string_view kConventionMeaning =
    "This usually means ReadTicks was built without __stdcall; rebuild it as "
    "int32_t __stdcall ReadTicks(int32_t *argument).";
constexpr std::string_view kRefusalMeaning =
    "This usually means the library could not set up what it needs (a device, a driver, a licence); its "
    "maker's documentation says what that is.";

// A report of the library's failure, of at most this many characters.
using LibraryReport = FixedTextBuffer<640>;

void StartReport(FixedText& report, const DeclarationRecord& record) {
  report << "The counter library \"" << record.library_name << "\" ";
}

// The report goes to standard error at once, then leaves as the tick's
// error, already written.
[[noreturn]] void RaiseLibraryFailure(const FixedText& report) {
  WriteReportToStandardError(report.view());
  throw RuntimeError(std::string(report.view()), RuntimeError::OnStandardError{});
}

// The binding, run under the guard: the library's load-time code runs in it.
struct Binding {
  explicit Binding(const DeclarationRecord& declaration) : record(&declaration) {}
  const DeclarationRecord* record;
  std::uintptr_t address = 0;
  std::exception_ptr error;  // the meter's own report of a failed binding
};

void TICKMETER_COUNTER_CALL Bind(void* context) {
  Binding& binding = *static_cast<Binding*>(context);
  try {
    binding.address = BindDeclaredFunction(*binding.record);
  } catch (...) {
    // The step must not let an exception out through the guard. (A C++
    // exception that a library's constructor lets out ends in
    // std::terminate inside the loader, an abort the guard takes.)
    binding.error = std::current_exception();
  }
}

[[gnu::noinline, gnu::cold]] std::uintptr_t BindGuarded(const DeclarationRecord& record) {
  Binding binding(record);
  GuardedCallOutcome outcome = RunGuarded(Bind, &binding);
#ifdef _WIN32
  // A loader that takes a fault (or an abort) in DllMain itself fails the
  // load instead; the guard saw it all the same.
  if (outcome.succeeded() && binding.error && outcome.first_exception != 0)
    outcome.fault = outcome.first_exception;
#endif
  if (outcome.succeeded()) {
    if (!binding.error) return binding.address;
#ifdef _WIN32
    if (failed_load_error != ERROR_DLL_INIT_FAILED) std::rethrow_exception(binding.error);
#else
    std::rethrow_exception(binding.error);
#endif
  }
  LibraryReport report;
  StartReport(report, record);
  if (outcome.aborted()) {
    report << "aborted while loading (";
    outcome.Describe(report);
    report << ").\n" << kAbortMeaning;
  } else if (!outcome.succeeded()) {
    report << "failed while loading: ";
    outcome.Describe(report);
    report << ".\n" << kLoadFaultMeaning;
  } else {
    report << "refused to load: its start-up function (DllMain) returned FALSE.\n" << kRefusalMeaning;
  }
  RaiseLibraryFailure(report);
}

}  // namespace

ReadTicksFunction BoundReadTicks() {
  std::uintptr_t address = read_ticks_cache.function_address;
  if (address == 0) [[unlikely]]
    address = BindGuarded(kReadTicksDeclaration);
  return reinterpret_cast<ReadTicksFunction>(address);
}

std::int32_t ReadTicks() {
  GuardedCallOutcome call;
  {
    // Noted before the binding, since the library's load-time code runs there.
    const FloatingPointControlKeeper floating_point_control;
    std::int32_t argument = 0;
    call = CallGuarded(BoundReadTicks(), &argument);
    last_library_error = CaptureLastSystemError();
  }
  if (!call.succeeded()) {
    const DeclarationRecord& record = kReadTicksDeclaration;
    LibraryReport report;
    StartReport(report, record);
    if (call.aborted()) {
      report << "aborted in \"" << record.function_name << "\" (";
      call.Describe(report);
      report << ").\n" << kAbortMeaning;
    } else {
      report << "failed in \"" << record.function_name << "\": ";
      call.Describe(report);
      report << ".\n" << (call.stack_bytes_left != 0 ? kConventionMeaning : kFaultMeaning);
    }
    RaiseLibraryFailure(report);
  }
  return call.reading;
}

std::uint32_t LastLibraryError() { return last_library_error; }

const char* CounterLibraryPath() { return library_path.load(std::memory_order_acquire); }

}  // namespace measure
