#pragma once
// guard/: the isolation of the counter library's code. The guarded call and
// loading step, the floating-point control state put back after them, and
// text built and written without allocating, for reports made where the
// library may have left the heap locked. It depends on nothing of the
// program but the function type it calls.
//
// A call into a counter library's ReadTicks, or a step of the program's own
// that runs the library's code (loading it), that a broken library cannot
// turn into a crash: what goes wrong inside comes back as an outcome the
// caller reports.
//
// Contract:
// - CallGuarded calls `function` with `argument` once and returns its
//   reading, or says why there is none; RunGuarded does the same for a step
//   of the program's own, which must not let an exception out:
//   - a fault raised while the function runs (POSIX: SIGSEGV, SIGBUS,
//     SIGILL, SIGFPE; Windows: any exception that no handler of the library's
//     own takes, an access violation, an illegal instruction, a division by
//     zero, a stack overflow) ends the call at once; the program goes on;
//   - so does an abort: POSIX, SIGABRT raised on the calling thread (abort(),
//     a failed assertion, the C library's heap checks); Windows, abort() of
//     the C runtime that the meter shares (msvcrt.dll), whose SIGABRT
//     handler is the guard's for the length of the call (and msvcrt's own
//     abort message goes to standard error, not to a message box). A
//     fast-fail or an exit() of the library ends the process, and so does a
//     fault that the library raises while it has blocked that signal itself;
//     nothing in the process can see them;
//   - on 32-bit Windows, a function that does not remove its 4-byte argument
//     as stdcall requires (cdecl leaves it; others remove more) is caught as
//     it returns (`system.wrong_convention()`), and the stack is put right;
//   - on POSIX, a C++ exception that leaves the function ends the call too
//     (`system.threw`).
//     (On Windows a library's C++ exceptions are its own runtime's affair:
//     one built with MSVC raises them as exceptions the guard takes.)
//   - on Windows, RunGuarded also notes the first fault raised on the
//     calling thread during the step, even one that a handler inside it took
//     (a loader that catches faults in DllMain and fails the load instead),
//     in `system.first_exception`.
// - Only faults raised during the call, on the calling thread, are caught.
//   A fault anywhere else in the program, before or after, meets the
//   disposition it would have met without the guard. (POSIX: the guard's
//   handlers stay installed from the first call on, since setting and
//   resetting five dispositions would cost more than a microsecond per call,
//   and outside a call they hand every signal to the disposition that was in
//   force before them, with its own flags and mask: under the default one,
//   or an ignored one that the kernel forces (a fault, a breakpoint), the
//   process ends with the signal; an ignored signal that was sent does
//   nothing. Either way the guard stays for the calls after it, in a forked
//   child too.)
// - The guard keeps no registers, signal mask or floating-point state of the
//   function's making: on 32-bit Windows the callee-saved registers and the
//   stack are the caller's again and the direction flag is clear, however
//   the call ended; on POSIX that holds for a call that a fault or an abort
//   ended (siglongjmp puts them back), while a function that returns is
//   trusted to keep the system's calling convention, as every compiler for
//   it does. On POSIX the signal mask is the one from before the call, so a
//   library that blocks SIGSEGV cannot blind the guard for the next call.
//   Frames that a fault or an abort ends
//   are left without their destructors (what they allocated stays), and a
//   lock the library held stays held. The floating-point control state is
//   FloatingPointControlKeeper's to put back.
// - What went wrong is described without allocating (Describe), so that a
//   report can be written even where the library left the C runtime's heap
//   locked or broken.
// - One call at a time; the meter makes every call on its UI thread.
#include <cstddef>
#include <cstdint>
#include <string>

#include "counter_function.h"
#include "fixed_text.h"
#include "system_outcome.h"

namespace guard {

struct GuardedCallOutcome {
  std::int32_t reading = 0;
  // 0, or what ended the call: a signal number (POSIX) or exception code (Windows).
  std::uint32_t fault = 0;
  // What this system alone reports (system_outcome.h, one per system).
  SystemOutcome system;
  // The thread's last system error code (errno, GetLastError) at once after
  // the function returned; 0 when it did not return.
  std::uint32_t last_error = 0;

  bool succeeded() const { return fault == 0 && system.succeeded(); }
  // Whether the function ended the call by aborting.
  bool aborted() const;
  // What went wrong, in the user's words ("segmentation fault (SIGSEGV)";
  // for an abort, how: "SIGABRT");
  // empty when the call succeeded. Describe appends the same to `text` and
  // allocates nothing.
  std::string Failure() const {
    FixedTextBuffer<160> text;
    Describe(text);
    return std::string(text.view());
  }
  void Describe(FixedText& text) const;
  // The same for a fault code alone (a signal, or an exception code).
  static void DescribeFault(std::uint32_t fault, FixedText& text);
};

GuardedCallOutcome CallGuarded(ReadTicksFunction function, std::int32_t* argument);

// A step of the program's own that runs the library's code: a call of the
// system's loader and nothing else, since a fault or an abort ends it
// without unwinding (no destructor of its frames runs). A C++ exception that
// leaves it ends in std::terminate, an abort that the guard takes.
using GuardedStep = void(TICKMETER_COUNTER_CALL*)(void* context);
GuardedCallOutcome RunGuarded(GuardedStep step, void* context);

}  // namespace guard
