#include "counter_call.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "fixed_text.h"
#include "floating_point_control.h"
#include "guarded_call.h"
#include "library_loading.h"
#include "library_report.h"
#include "runtime_error.h"
#include "standard_error.h"

namespace counter_call {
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

// A report of the library's failure, of at most this many characters: room
// for its words and for the longest path that the binding publishes.
using LibraryReport = guard::FixedTextBuffer<2048>;

[[gnu::noinline, gnu::cold]] std::uintptr_t BindReadTicks() { return BindDeclaredFunction(kReadTicksDeclaration); }

}  // namespace

void PublishLibraryPath(std::string_view path) {
  static int next_slot = 0;
  LibraryPathSlot& slot = library_path_slots[next_slot];
  next_slot = 1 - next_slot;
  guard::FixedText text(slot.path, sizeof slot.path);
  text << path;
  library_path.store(slot.path, std::memory_order_release);
}

std::string CurrentFolderFile(const char* name) {
  std::error_code unknown;
  const std::filesystem::path file = std::filesystem::current_path(unknown) / name;
  if (unknown || !std::filesystem::is_regular_file(file, unknown)) return {};
  const std::u8string utf8 = file.u8string();
  return std::string(utf8.begin(), utf8.end());
}

void RaiseLibraryFailure(std::string_view library_name, std::string_view function_name,
                         diagnosis::LibraryFailure failure, const guard::GuardedCallOutcome& outcome) {
  guard::FixedTextBuffer<160> what;
  outcome.Describe(what);
  LibraryReport report;
  diagnosis::LibraryFailureReport(report, library_name, function_name, failure, what.view(), CounterLibraryPath());
  // The report goes to standard error at once, then leaves as the tick's
  // error, already written.
  guard::WriteReportToStandardError(report.view());
  throw measure::RuntimeError(std::string(report.view()), measure::RuntimeError::OnStandardError{});
}

void RaiseLoadingFailure(std::string_view library_name, const guard::GuardedCallOutcome& outcome) {
  RaiseLibraryFailure(library_name, {},
                      outcome.aborted() ? diagnosis::LibraryFailure::kAbortWhileLoading
                                        : diagnosis::LibraryFailure::kFaultWhileLoading,
                      outcome);
}

constinit const CountedName<12> kCounterLibraryName{12, "Vantrel.dll"};
constinit const CountedName<10> kReadTicksName{10, "ReadTicks"};
constinit const DeclarationRecord kReadTicksDeclaration{kCounterLibraryName.text, kReadTicksName.text, 0, 4,
                                                        &read_ticks_cache};

std::uintptr_t BindDeclaredFunction(const DeclarationRecord& record) {
  // The library stays loaded for the rest of the run.
  const LibraryHandle library = LoadCounterLibrary(record.library_name, record.function_name);
  record.cache->service_words[0] = reinterpret_cast<std::uintptr_t>(library);
  const std::uintptr_t address = LookUpCounterFunction(library, record.library_name, record.function_name);
  record.cache->function_address = address;
  return address;
}

guard::ReadTicksFunction BoundReadTicks() {
  std::uintptr_t address = read_ticks_cache.function_address;
  if (address == 0) [[unlikely]]
    address = BindReadTicks();
  return reinterpret_cast<guard::ReadTicksFunction>(address);
}

std::int32_t ReadTicks() {
  guard::GuardedCallOutcome call;
  {
    // Noted before the binding, since the library's load-time code runs there.
    const guard::FloatingPointControlKeeper floating_point_control;
    std::int32_t argument = 0;
    call = guard::CallGuarded(BoundReadTicks(), &argument);
  }
  last_library_error = call.last_error;
  if (!call.succeeded()) {
    const diagnosis::LibraryFailure failure = call.aborted() ? diagnosis::LibraryFailure::kAbortInFunction
                                              : call.system.wrong_convention()
                                                  ? diagnosis::LibraryFailure::kWrongConvention
                                                  : diagnosis::LibraryFailure::kFaultInFunction;
    RaiseLibraryFailure(kReadTicksDeclaration.library_name, kReadTicksDeclaration.function_name, failure, call);
  }
  return call.reading;
}

std::uint32_t LastLibraryError() { return last_library_error; }

const char* CounterLibraryPath() { return library_path.load(std::memory_order_acquire); }

}  // namespace counter_call
