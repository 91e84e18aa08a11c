#pragma once
// counter_call/: the counter call. The declaration record, the late binding
// (the search for the file and its loading, one file per system) and the
// call entry that every reading passes through. It runs the library's code
// only through guard/, and leaves explaining a file that failed to
// diagnosis/; it raises the sampler's RuntimeError to the tick.
//
// The call into the counter library: ReadTicks in "Vantrel.dll".
//
// Contract:
// - The library is bound late, at the first call, by file name and function
//   name, through the declaration record below; the function's address is
//   then kept in the third word of the binding cache and every later call goes
//   straight to it: no search, no lookup, no allocation.
// - The library is looked for beside the program first, then where the system
//   keeps its own libraries (Windows: its system folder; Linux: the absolute
//   folders of LD_LIBRARY_PATH, then the loader's default folders, see
//   library_search.h), and loaded by its full path; never from the current
//   working directory, nor from a relative folder.
// - A library that cannot be loaded, or holds no "ReadTicks", raises
//   RuntimeError naming the file (and the function where the library loaded)
//   and saying what is wrong and what the meter needs (see library_report.h):
//   where it looked, what a refused file is, which library it needs that is
//   missing, or what the file exports instead. The file is read for that
//   only after the failure (see library_file.h); on Linux its first 64 KiB
//   are also read once before loading, since the loader would map a file cut
//   short past its end and fault.
// - ReadTicks passes the address of an integer set to 0 just before the call,
//   never reads it afterwards, captures the thread's last system error code at
//   once after the call, and returns the reading unchanged.
// - What a broken library most often does wrong neither crashes the meter nor
//   changes a figure:
//   - the system loader's calls in the binding (load, look-up) run under
//     the same guard as the call (see guarded_call.h), so the library's
//     load-time code (constructors, DllMain, TLS callbacks) is guarded too;
//     the meter's own work around them (finding the file, explaining a
//     failure) runs outside it (see library_loading.h);
//   - a fault or an abort while loading, or inside ReadTicks, or on 32-bit
//     Windows a ReadTicks that does not remove its argument as stdcall
//     requires, or a DllMain that refuses to load, raises RuntimeError naming
//     the file, where it failed, what happened and what that usually means.
//     Its report is on standard error before it is raised, written with the
//     system's own write call from text that needs no allocation
//     (RuntimeError::on_standard_error), as the library may have left the C
//     runtime's heap locked;
//   - the floating-point control state is put back right after the last
//     error is captured, as it was before the call (and before the binding,
//     whose load-time code may change it too), with every exception flag
//     cleared (see floating_point_control.h).
#include <cstdint>

#include "counter_function.h"

namespace counter_call {

// A name stored with its length (characters and the ending NUL) just ahead of it.
template <std::uint32_t N>
struct CountedName {
  std::uint32_t length;
  char text[N];
};

// Three words, all 0 at start. The late-binding service owns the first two;
// the third holds the bound function's address once bound.
struct BindingCache {
  std::uintptr_t service_words[2];
  std::uintptr_t function_address;
};

struct DeclarationRecord {
  const char* library_name;
  const char* function_name;
  std::uint16_t reserved;        // 0
  std::uint16_t argument_bytes;  // 4: one 32-bit argument
  BindingCache* cache;
};

extern const CountedName<12> kCounterLibraryName;
extern const CountedName<10> kReadTicksName;
extern const DeclarationRecord kReadTicksDeclaration;

// Loads the declared library, looks the function up, stores its address in
// the record's cache and returns it. Throws RuntimeError on failure.
std::uintptr_t BindDeclaredFunction(const DeclarationRecord& record);

// The call entry that every call of ReadTicks passes through: one read of
// the binding cache and one test, binding at the first call, and the bound
// function, to be called at once. Public only for the call-entry
// benchmark, which times it apart from the call.
guard::ReadTicksFunction BoundReadTicks();

// One counter reading, through the calling sequence above.
std::int32_t ReadTicks();

// The thread's last system error code as captured right after the latest
// ReadTicks. The meter itself never looks at it.
std::uint32_t LastLibraryError();

// The full path of the counter library file that the binding is loading or
// has loaded, for a report made while a call has not returned; empty before
// the binding picks a file. Another thread may read it at any time: it
// allocates nothing, takes no lock and never tears.
const char* CounterLibraryPath();

}  // namespace counter_call
