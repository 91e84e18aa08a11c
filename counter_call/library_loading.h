#pragma once
// The system's side of the binding: finding the counter library, loading it
// and looking its function up. Only the system's loader runs under the
// guard (see guarded_call.h), in steps that allocate nothing and hold no
// object with a destructor: finding the file beforehand and explaining a
// failure afterwards are the meter's own code and run outside it, so that a
// fault there is never blamed on the library, and a fault in the library's
// start-up code leaves no frame of the meter's behind.
#include <cstdint>
#include <string>
#include <string_view>

#include "guarded_call.h"
#include "library_report.h"

namespace counter_call {

// A loaded library: a dlopen handle, or an HMODULE.
using LibraryHandle = void*;

// Per system (library_loading_posix.cpp, library_loading_windows.cpp):

// Finds the library, publishes its path (PublishLibraryPath) and loads it.
// Throws RuntimeError with the report of what went wrong.
LibraryHandle LoadCounterLibrary(const char* library_name, const char* function_name);

// The address of the function in the loaded library. Throws RuntimeError
// with the report of what went wrong.
std::uintptr_t LookUpCounterFunction(LibraryHandle library, const char* library_name, const char* function_name);

// Shared (counter_call.cpp):

// Makes `path` the one that CounterLibraryPath gives.
void PublishLibraryPath(std::string_view path);

// The full path of a file of that name in the current folder, which the
// meter never loads from; empty when there is none.
std::string CurrentFolderFile(const char* name);

// A failure of the library's own code, as the guard saw it, written to
// standard error at once and then raised as RuntimeError; nothing is
// allocated before the report is out.
[[noreturn]] void RaiseLibraryFailure(std::string_view library_name, std::string_view function_name,
                                      diagnosis::LibraryFailure failure, const guard::GuardedCallOutcome& outcome);

// The same for a fault or an abort while the library loads or its function
// is looked up (which may run the library's code too).
[[noreturn]] void RaiseLoadingFailure(std::string_view library_name, const guard::GuardedCallOutcome& outcome);

}  // namespace counter_call
