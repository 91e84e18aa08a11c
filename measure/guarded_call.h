#pragma once
// A call into a counter library's ReadTicks that a broken library cannot
// turn into a crash: what goes wrong inside the call comes back as an
// outcome the caller reports.
//
// Contract:
// - CallGuarded calls `function` with `argument` once and returns its
//   reading, or says why there is none:
//   - a fault raised while the function runs (POSIX: SIGSEGV, SIGBUS,
//     SIGILL, SIGFPE; Windows: any exception that no handler of the library's
//     own takes, an access violation, an illegal instruction, a division by
//     zero, a stack overflow) ends the call at once; the program goes on;
//   - on 32-bit Windows, a function that does not remove its 4-byte argument
//     as stdcall requires (cdecl leaves it; others remove more) is caught as
//     it returns, and the stack is put right;
//   - on POSIX, a C++ exception that leaves the function ends the call too.
//     (On Windows a library's C++ exceptions are its own runtime's affair:
//     one built with MSVC raises them as exceptions the guard takes.)
// - Only faults raised during the call are caught. A fault anywhere else in
//   the program, before or after, meets the disposition it would have met
//   without the guard. (POSIX: the guard's handlers stay installed from the
//   first call on, since setting and resetting four dispositions would cost
//   more than a microsecond per call, and outside a call they hand every
//   signal to the disposition that was in force before them.)
// - The guard keeps no registers or floating-point state of the function's
//   making: the callee-saved registers and the stack are the caller's again,
//   the direction flag is clear. The floating-point control state is
//   FloatingPointControlKeeper's to put back.
// - One call at a time per thread; the meter makes every call on its UI thread.
#include <cstdint>
#include <string>

#include "counter_call.h"

namespace measure {

struct GuardedCallOutcome {
  std::int32_t reading = 0;
  // 0, or what ended the call: a signal number (POSIX) or exception code (Windows).
  std::uint32_t fault = 0;
  // Bytes the function left on the stack on top of what it should have
  // removed: 4 for a cdecl function, negative for one that removed too much.
  std::int32_t stack_bytes_left = 0;
  bool threw = false;

  bool succeeded() const { return fault == 0 && stack_bytes_left == 0 && !threw; }
  // What went wrong, in the user's words; empty when the call succeeded.
  std::string Failure() const;
};

GuardedCallOutcome CallGuarded(ReadTicksFunction function, std::int32_t* argument);

}  // namespace measure
