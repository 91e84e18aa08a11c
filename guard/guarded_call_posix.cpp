// The guarded counter call on POSIX systems: handlers for the fault signals
// and SIGABRT that return from the call with siglongjmp when the signal was
// raised on the calling thread during the call.
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <iterator>
#include <string>

#include "guarded_call.h"

namespace guard {
namespace {

// SIGTRAP: a breakpoint instruction, which is what __builtin_trap() makes on
// 64-bit ARM.
constexpr int kGuardedSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};
// Written before the handlers are installed; afterwards only by a handler
// that hands a signal on to a disposition with SA_RESETHAND.
struct sigaction dispositions_before[std::size(kGuardedSignals)];

// A stack for the handlers, so that a function that ran off the end of its
// stack can still be returned from. Only used where the thread has none.
alignas(16) char alternate_stack[64 * 1024];

// What the handlers share with the call: where a signal returns to while a
// guarded call runs (null otherwise), on which thread, and which signal it
// was. Lock-free atomics and a volatile sig_atomic_t, as a handler may touch.
std::atomic<sigjmp_buf*> fault_return{nullptr};
std::atomic<pid_t> guarded_thread{0};
volatile std::sig_atomic_t fault_signal = 0;
static_assert(std::atomic<sigjmp_buf*>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

// Each thread's id, asked of the system once. A forked child's one thread
// has an id of its own: it asks again (ForgetThreadIdInChild).
thread_local pid_t this_thread_id = 0;

pid_t ThisThread() {
  if (this_thread_id == 0) this_thread_id = gettid();
  return this_thread_id;
}

void ForgetThreadIdInChild() { this_thread_id = 0; }

// Ends the process with `signal`, as the signal's default disposition does:
// raised with that disposition in place and the signal unblocked. A fault of
// the processor would recur as its instruction runs again, but a breakpoint
// (int3) or a sent signal would not. Only a debugger that takes the signal
// lets the process go on; the guard is then put back.
void EndAsTheSignalWould(int signal) {
  struct sigaction default_disposition {};
  default_disposition.sa_handler = SIG_DFL;
  sigemptyset(&default_disposition.sa_mask);
  struct sigaction guard {};
  sigaction(signal, &default_disposition, &guard);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  raise(signal);
  sigaction(signal, &guard, nullptr);
}

// Outside a guarded call, the signal meets what it would have met without
// the guard: the disposition in force before it, with its own flags and mask.
void HandOn(int signal, siginfo_t* info, void* context) {
  std::size_t index = 0;
  while (kGuardedSignals[index] != signal) ++index;
  struct sigaction& before = dispositions_before[index];
  const bool with_info = (before.sa_flags & SA_SIGINFO) != 0;
  if (!with_info && (before.sa_handler == SIG_DFL || before.sa_handler == SIG_IGN)) {
    // The guard stays for later calls. The kernel forces a signal of its own
    // making (si_code > 0: a fault, a breakpoint) on a process that ignores
    // it, which then ends; an ignored signal that was sent does nothing.
    if (before.sa_handler == SIG_DFL || info->si_code > 0) EndAsTheSignalWould(signal);
    return;
  }
  const struct sigaction handler = before;
  // SA_RESETHAND is the flags' sign bit.
  const auto flags = static_cast<unsigned>(handler.sa_flags);
  if ((flags & static_cast<unsigned>(SA_RESETHAND)) != 0) {
    before.sa_handler = SIG_DFL;
    before.sa_flags = static_cast<int>(flags & ~static_cast<unsigned>(SA_SIGINFO | SA_RESETHAND));
  }
  // The guard's own handler runs with nothing blocked (SA_NODEFER): block
  // what the disposition asks for while its handler runs.
  sigset_t blocked = handler.sa_mask;
  if ((flags & static_cast<unsigned>(SA_NODEFER)) == 0) sigaddset(&blocked, signal);
  sigset_t mask_before;
  pthread_sigmask(SIG_BLOCK, &blocked, &mask_before);
  if (with_info) {
    handler.sa_sigaction(signal, info, context);
  } else {
    handler.sa_handler(signal);
  }
  pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
}

void OnGuardedSignal(int signal, siginfo_t* info, void* context) {
  sigjmp_buf* const target = fault_return.load(std::memory_order_relaxed);
  if (target != nullptr && guarded_thread.load(std::memory_order_relaxed) == gettid()) {
    fault_return.store(nullptr, std::memory_order_relaxed);
    fault_signal = signal;
    siglongjmp(*target, 1);
  }
  HandOn(signal, info, context);
}

void InstallHandlers() {
  static const bool installed = [] {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
      stack_t alternate{};
      alternate.ss_sp = alternate_stack;
      alternate.ss_size = sizeof alternate_stack;
      sigaltstack(&alternate, nullptr);
    }
    struct sigaction guard {};
    guard.sa_sigaction = OnGuardedSignal;
    // SA_NODEFER: a signal raised again while its handler runs (a handed-on
    // default disposition, raised again) is not held back.
    guard.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&guard.sa_mask);
    for (std::size_t i = 0; i < std::size(kGuardedSignals); ++i) {
      sigaction(kGuardedSignals[i], nullptr, &dispositions_before[i]);
    }
    for (const int signal : kGuardedSignals) sigaction(signal, &guard, nullptr);
    pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild);
    return true;
  }();
  static_cast<void>(installed);
}

// Calls `invoke(function, argument)` under the guard. The signal mask is the
// caller's again afterwards, however the call ended.
template <typename Invoke, typename Function, typename Argument>
GuardedCallOutcome Guarded(Invoke invoke, Function function, Argument argument) {
  InstallHandlers();
  sigset_t mask_before;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);
  sigjmp_buf return_point;
  GuardedCallOutcome outcome;
  if (sigsetjmp(return_point, 0) == 0) {
    guarded_thread.store(ThisThread(), std::memory_order_relaxed);
    fault_return.store(&return_point, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    try {
      outcome.reading = invoke(function, argument);
      outcome.last_error = static_cast<std::uint32_t>(errno);
    } catch (...) {
      // A C++ library may let an exception out of ReadTicks; it is as much
      // the call's failure as a fault, and must not leave the return point set.
      outcome.system.threw = true;
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    fault_return.store(nullptr, std::memory_order_relaxed);
  } else {
    outcome = GuardedCallOutcome{};
    outcome.fault = static_cast<std::uint32_t>(fault_signal);
  }
  pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  return outcome;
}

}  // namespace

GuardedCallOutcome CallGuarded(ReadTicksFunction function, std::int32_t* argument) {
  return Guarded([](ReadTicksFunction f, std::int32_t* a) { return f(a); }, function, argument);
}

GuardedCallOutcome RunGuarded(GuardedStep step, void* context) {
  // An exception that the library's code lets out of the step (a C++
  // constructor's, through the loader) ends in std::terminate here: an abort
  // that the guard takes, instead of a loader left with its lock held.
  return Guarded(
      [](GuardedStep s, void* c) noexcept {
        s(c);
        return std::int32_t{0};
      },
      step, context);
}

bool GuardedCallOutcome::aborted() const { return fault == SIGABRT; }

void GuardedCallOutcome::DescribeFault(std::uint32_t fault, FixedText& text) {
  switch (fault) {
    case SIGSEGV:
      text << "segmentation fault (SIGSEGV)";
      break;
    case SIGBUS:
      text << "bus error (SIGBUS)";
      break;
    case SIGILL:
      text << "illegal instruction (SIGILL)";
      break;
    case SIGFPE:
      text << "arithmetic fault (SIGFPE)";
      break;
    case SIGTRAP:
      text << "breakpoint trap (SIGTRAP)";
      break;
    case SIGABRT:
      text << "SIGABRT";
      break;
    default:
      text << "signal ";
      text.Decimal(fault);
  }
}

void GuardedCallOutcome::Describe(FixedText& text) const {
  if (fault != 0) {
    DescribeFault(fault, text);
  } else if (system.threw) {
    text << "it let a C++ exception out";
  }
}

}  // namespace guard
