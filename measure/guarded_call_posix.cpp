// The guarded counter call on POSIX systems: handlers for the fault signals
// that return from a fault inside the call with siglongjmp.
#include <setjmp.h>
#include <signal.h>

#include <cstddef>
#include <iterator>
#include <string>

#include "guarded_call.h"

namespace measure {
namespace {

// SIGTRAP: a breakpoint instruction, which is what __builtin_trap() makes on
// 64-bit ARM.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
struct sigaction dispositions_before[std::size(kFaultSignals)];

// A stack for the handlers, so that a function that ran off the end of its
// stack can still be returned from. Only used where the thread has none.
alignas(16) char alternate_stack[64 * 1024];

// Where a fault returns to while a guarded call runs on this thread; null otherwise.
thread_local sigjmp_buf* fault_return = nullptr;
thread_local int fault_signal = 0;

// Outside a guarded call, the signal meets what it would have met without
// the guard: the disposition in force before it.
void HandOn(int signal, siginfo_t* info, void* context) {
  std::size_t index = 0;
  while (kFaultSignals[index] != signal) ++index;
  const struct sigaction& before = dispositions_before[index];
  if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
    before.sa_sigaction(signal, info, context);
  } else if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(signal);
  } else {
    sigaction(signal, &before, nullptr);
    // A fault of the processor recurs as its instruction runs again; a
    // signal that was sent is sent again.
    if (info->si_code <= 0) raise(signal);
  }
}

void OnFaultSignal(int signal, siginfo_t* info, void* context) {
  if (sigjmp_buf* const target = fault_return) {
    fault_return = nullptr;
    fault_signal = signal;
    siglongjmp(*target, 1);
  }
  HandOn(signal, info, context);
}

void InstallFaultHandlers() {
  static const bool installed = [] {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
      stack_t alternate{};
      alternate.ss_sp = alternate_stack;
      alternate.ss_size = sizeof alternate_stack;
      sigaltstack(&alternate, nullptr);
    }
    struct sigaction guard{};
    guard.sa_sigaction = OnFaultSignal;
    // SA_NODEFER: leaving the handler by siglongjmp leaves the signal mask as
    // it was, so the call need not save and restore it.
    guard.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&guard.sa_mask);
    for (std::size_t i = 0; i < std::size(kFaultSignals); ++i) {
      sigaction(kFaultSignals[i], &guard, &dispositions_before[i]);
    }
    return true;
  }();
  static_cast<void>(installed);
}

}  // namespace

GuardedCallOutcome CallGuarded(ReadTicksFunction function, std::int32_t* argument) {
  InstallFaultHandlers();
  sigjmp_buf return_point;
  if (sigsetjmp(return_point, 0) != 0) {
    GuardedCallOutcome faulted;
    faulted.fault = static_cast<std::uint32_t>(fault_signal);
    return faulted;
  }
  fault_return = &return_point;
  GuardedCallOutcome outcome;
  try {
    outcome.reading = function(argument);
  } catch (...) {
    // A C++ library may let an exception out of ReadTicks; it is as much the
    // call's failure as a fault, and must not leave the return point set.
    outcome.threw = true;
  }
  fault_return = nullptr;
  return outcome;
}

std::string GuardedCallOutcome::Failure() const {
  switch (fault) {
    case 0:
      return threw ? "it let a C++ exception out" : "";
    case SIGSEGV:
      return "segmentation fault (SIGSEGV)";
    case SIGBUS:
      return "bus error (SIGBUS)";
    case SIGILL:
      return "illegal instruction (SIGILL)";
    case SIGFPE:
      return "arithmetic fault (SIGFPE)";
    case SIGTRAP:
      return "breakpoint trap (SIGTRAP)";
    default:
      return "signal " + std::to_string(fault);
  }
}

}  // namespace measure
