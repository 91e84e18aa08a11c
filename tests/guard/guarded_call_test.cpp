// The guarded call on functions of this program that misbehave the way a
// broken counter library's ReadTicks does. The faults are raised by single
// instructions, so that a sanitizer sees no undefined behaviour to stop at.
#include "guarded_call.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace guard {
namespace {

std::int32_t TICKMETER_COUNTER_CALL Answers(std::int32_t* argument) {
  *argument = 7;
  return 42;
}

#ifdef __aarch64__
std::int32_t WritesThroughBadPointer(std::int32_t* /*unused*/) {
  asm volatile("mov x9, #16\n\tstr wzr, [x9]" : : : "x9", "memory");
  return 1;
}

std::int32_t RunsUndefinedInstruction(std::int32_t* /*unused*/) {
  asm volatile("udf #0");
  return 1;
}

// What compilers make of __builtin_trap() here. ARM's integer division by
// zero gives 0 and faults nowhere.
std::int32_t HitsBreakpoint(std::int32_t* /*unused*/) {
  asm volatile("brk #1000");
  return 1;
}
#else
std::int32_t TICKMETER_COUNTER_CALL WritesThroughBadPointer(std::int32_t* /*unused*/) {
  asm volatile("movl $1, 16" : : : "memory");
  return 1;
}

std::int32_t TICKMETER_COUNTER_CALL RunsUndefinedInstruction(std::int32_t* /*unused*/) {
  asm volatile("ud2");
  return 1;
}

std::int32_t TICKMETER_COUNTER_CALL DividesByZero(std::int32_t* /*unused*/) {
  int quotient = 1;
  asm volatile("cltd\n\tidivl %1" : "+a"(quotient) : "r"(0) : "edx");
  return quotient;
}

#ifndef _WIN32
std::int32_t HitsBreakpoint(std::int32_t* /*unused*/) {
  asm volatile("int3");
  return 1;
}
#endif
#endif

struct FaultCase {
  const char* name;
  ReadTicksFunction function;
  std::uint32_t fault;
  const char* words;  // in the description of the failure
};

const std::vector<FaultCase>& FaultCases() {
#ifdef _WIN32
  static const std::vector<FaultCase> cases = {
      {"bad pointer", WritesThroughBadPointer, 0xC0000005, "access violation (exception 0xC0000005)"},
      {"undefined instruction", RunsUndefinedInstruction, 0xC000001D,
       "illegal instruction (exception 0xC000001D)"},
      {"division by zero", DividesByZero, 0xC0000094, "integer division by zero (exception 0xC0000094)"},
  };
#elif defined(__aarch64__)
  static const std::vector<FaultCase> cases = {
      {"bad pointer", WritesThroughBadPointer, SIGSEGV, "segmentation fault (SIGSEGV)"},
      {"undefined instruction", RunsUndefinedInstruction, SIGILL, "illegal instruction (SIGILL)"},
      {"breakpoint", HitsBreakpoint, SIGTRAP, "breakpoint trap (SIGTRAP)"},
  };
#else
  static const std::vector<FaultCase> cases = {
      {"bad pointer", WritesThroughBadPointer, SIGSEGV, "segmentation fault (SIGSEGV)"},
      {"undefined instruction", RunsUndefinedInstruction, SIGILL, "illegal instruction (SIGILL)"},
      {"division by zero", DividesByZero, SIGFPE, "arithmetic fault (SIGFPE)"},
      {"breakpoint", HitsBreakpoint, SIGTRAP, "breakpoint trap (SIGTRAP)"},
  };
#endif
  return cases;
}

TEST(GuardedCall, HandsOnTheReadingAndTheArgument) {
  std::int32_t argument = 0;
  const GuardedCallOutcome outcome = CallGuarded(Answers, &argument);
  EXPECT_TRUE(outcome.succeeded());
  EXPECT_EQ(outcome.reading, 42);
  EXPECT_EQ(argument, 7);
  EXPECT_EQ(outcome.Failure(), "");
}

// Every fault ends the call with a description, and the next call works
// again: the program's stack, registers and handlers are whole.
TEST(GuardedCall, FaultInsideTheCallIsCaughtAndNamed) {
  for (const FaultCase& fault : FaultCases()) {
    SCOPED_TRACE(fault.name);
    std::int32_t argument = 0;
    const GuardedCallOutcome outcome = CallGuarded(fault.function, &argument);
    EXPECT_FALSE(outcome.succeeded());
    EXPECT_EQ(outcome.fault, fault.fault);
    EXPECT_EQ(outcome.Failure(), fault.words);

    const GuardedCallOutcome next = CallGuarded(Answers, &argument);
    EXPECT_TRUE(next.succeeded());
    EXPECT_EQ(next.reading, 42);
  }
}

std::int32_t TICKMETER_COUNTER_CALL Aborts(std::int32_t* /*unused*/) { std::abort(); }

#ifdef _WIN32
constexpr const char* kAbortWords = "abort() in msvcrt.dll";
#else
constexpr const char* kAbortWords = "SIGABRT";
#endif

// abort(), as a failed assertion or the C runtime's heap checks call it,
// ends the call; the next call works again, and aborts again.
TEST(GuardedCall, AbortInsideTheCallIsCaught) {
  std::int32_t argument = 0;
  for (int call = 0; call < 2; ++call) {
    const GuardedCallOutcome outcome = CallGuarded(Aborts, &argument);
    EXPECT_FALSE(outcome.succeeded());
    EXPECT_TRUE(outcome.aborted());
    EXPECT_EQ(outcome.Failure(), kAbortWords);
    EXPECT_EQ(CallGuarded(Answers, &argument).reading, 42);
  }
}

// A step of the program's own (the binding) runs under the same guard.
struct Step {
  ReadTicksFunction function;
  std::int32_t reading = 0;
};

void TICKMETER_COUNTER_CALL RunsStep(void* context) {
  Step& step = *static_cast<Step*>(context);
  std::int32_t argument = 0;
  step.reading = step.function(&argument);
}

TEST(GuardedCall, StepOfTheProgramRunsUnderTheSameGuard) {
  Step answers{Answers};
  EXPECT_TRUE(RunGuarded(RunsStep, &answers).succeeded());
  EXPECT_EQ(answers.reading, 42);
  for (const FaultCase& fault : FaultCases()) {
    SCOPED_TRACE(fault.name);
    Step faults{fault.function};
    const GuardedCallOutcome outcome = RunGuarded(RunsStep, &faults);
    EXPECT_EQ(outcome.fault, fault.fault);
    EXPECT_EQ(outcome.Failure(), fault.words);
#ifdef _WIN32
    EXPECT_EQ(outcome.system.first_exception, fault.fault);
#endif
  }
  Step aborts{Aborts};
  EXPECT_TRUE(RunGuarded(RunsStep, &aborts).aborted());
}

#ifndef _WIN32
sigset_t CurrentSignalMask() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return mask;
}

bool SameSignalMask(const sigset_t& a, const sigset_t& b) {
  for (int signal = 1; signal < SIGRTMIN; ++signal) {
    if (sigismember(&a, signal) != sigismember(&b, signal)) return false;
  }
  return true;
}

// Blocks the fault signals and returns, as a careless library may.
std::int32_t BlocksFaultSignals(std::int32_t* /*unused*/) {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGSEGV, SIGILL, SIGFPE, SIGABRT}) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return 3;
}

// Faults with SIGUSR1 unblocked, which the caller has blocked.
std::int32_t UnblocksAndFaults(std::int32_t* argument) {
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
  return WritesThroughBadPointer(argument);
}

// The signal mask is the caller's after every call, however it ended: a
// library that blocks the fault signals cannot blind the guard for the next.
TEST(GuardedCall, SignalMaskIsTheCallersAgain) {
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &usr1, &before);
  const sigset_t callers = CurrentSignalMask();
  std::int32_t argument = 0;

  EXPECT_EQ(CallGuarded(BlocksFaultSignals, &argument).reading, 3);
  EXPECT_TRUE(SameSignalMask(CurrentSignalMask(), callers));
  for (const FaultCase& fault : FaultCases()) {
    SCOPED_TRACE(fault.name);
    EXPECT_EQ(CallGuarded(fault.function, &argument).fault, fault.fault);
    EXPECT_TRUE(SameSignalMask(CurrentSignalMask(), callers));
  }
  EXPECT_EQ(CallGuarded(UnblocksAndFaults, &argument).fault, static_cast<std::uint32_t>(SIGSEGV));
  EXPECT_TRUE(SameSignalMask(CurrentSignalMask(), callers));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

std::int32_t ThrowsOut(std::int32_t* /*unused*/) { throw std::runtime_error("the counter is busy"); }

TEST(GuardedCall, ExceptionLeavingTheFunctionEndsTheCall) {
  std::int32_t argument = 0;
  const GuardedCallOutcome outcome = CallGuarded(ThrowsOut, &argument);
  EXPECT_FALSE(outcome.succeeded());
  EXPECT_EQ(outcome.Failure(), "it let a C++ exception out");
  EXPECT_EQ(CallGuarded(Answers, &argument).reading, 42);
}

// Says on standard error that a guarded call took its fault, for a death
// test's child: a child that dies of the fault inside the call is told apart
// from one that died of the fault after it.
void SayCaught(const GuardedCallOutcome& outcome, int signal) {
  const char* said = outcome.fault == static_cast<std::uint32_t>(signal) ? "caught inside the call\n"
                                                                         : "not caught inside the call\n";
  static_cast<void>(write(STDERR_FILENO, said, std::char_traits<char>::length(said)));
}

// What a death test's child says before it dies (qemu-user, which runs the
// ARM64 build's tests, adds a line of its own as the process dies).
std::string SaidBeforeDying(const std::string& said) { return "^" + said + "(qemu: .*)?$"; }

// Outside a guarded call a fault meets the disposition it had before the
// guard was installed: here the default one, which ends the process, even
// for a breakpoint, whose instruction does not run again. Each child first
// has a guarded call take the same fault.
// The child is forked, not started afresh: qemu-user, which runs the ARM64
// build's tests, cannot start an ARM64 program from inside one.
TEST(GuardedCallDeathTest, FaultOutsideTheCallStaysFatal) {
  GTEST_FLAG_SET(death_test_style, "fast");
  std::int32_t argument = 0;
  const std::string caught = SaidBeforeDying("caught inside the call\n");
  EXPECT_EXIT(
      {
        SayCaught(CallGuarded(RunsUndefinedInstruction, &argument), SIGILL);
        RunsUndefinedInstruction(&argument);
      },
      testing::KilledBySignal(SIGILL), caught)
      << "a fault of the processor after a guarded call";
  EXPECT_EXIT(
      {
        SayCaught(CallGuarded(RunsUndefinedInstruction, &argument), SIGILL);
        std::raise(SIGILL);
      },
      testing::KilledBySignal(SIGILL), caught)
      << "a signal sent after a guarded call";
  EXPECT_EXIT(
      {
        SayCaught(CallGuarded(Aborts, &argument), SIGABRT);
        std::abort();
      },
      testing::KilledBySignal(SIGABRT), caught)
      << "an abort after a guarded call";
  EXPECT_EXIT(
      {
        SayCaught(CallGuarded(HitsBreakpoint, &argument), SIGTRAP);
        HitsBreakpoint(&argument);
        static_cast<void>(write(STDERR_FILENO, "ran on\n", 7));
      },
      testing::KilledBySignal(SIGTRAP), caught)
      << "a breakpoint after a guarded call";
}

// A child forked after the guard's first call, which noted the thread's id,
// has a thread of another id: its own calls are guarded all the same.
TEST(GuardedCallDeathTest, ForkedChildIsGuarded) {
  GTEST_FLAG_SET(death_test_style, "fast");
  std::int32_t argument = 0;
  ASSERT_TRUE(CallGuarded(Answers, &argument).succeeded());
  EXPECT_EXIT(
      {
        SayCaught(CallGuarded(WritesThroughBadPointer, &argument), SIGSEGV);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), SaidBeforeDying("caught inside the call\n"));
}

// A handler that was there before the guard, installed with SA_RESETHAND and
// without SA_NODEFER: it says whether its signal and its mask's SIGUSR2 are
// blocked while it runs.
void SaysWhatIsBlocked(int signal) {
  sigset_t now;
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  const char* said = sigismember(&now, signal) == 1 && sigismember(&now, SIGUSR2) == 1
                         ? "handed on once, its signal and its mask blocked\n"
                         : "handed on without its mask\n";
  static_cast<void>(write(STDERR_FILENO, said, std::char_traits<char>::length(said)));
}

// Outside a guarded call a signal reaches the disposition from before the
// guard as that disposition's flags and mask say: once with SA_RESETHAND
// (then the default one, which ends the process), its own signal and mask
// blocked while its handler runs. The disposition must be in place before
// the guard's first call, so this suite runs alone in a process of its own
// (tests/CMakeLists.txt), and its child is forked from that fresh process.
TEST(GuardedCallFreshProcessDeathTest, HandedOnSignalMeetsItsDispositionsFlags) {
  GTEST_FLAG_SET(death_test_style, "fast");
  std::int32_t argument = 0;
  EXPECT_EXIT(
      {
        struct sigaction before {};
        before.sa_handler = SaysWhatIsBlocked;
        before.sa_flags = static_cast<int>(SA_RESETHAND);
        sigemptyset(&before.sa_mask);
        sigaddset(&before.sa_mask, SIGUSR2);
        sigaction(SIGABRT, &before, nullptr);
        CallGuarded(Aborts, &argument);
        std::raise(SIGABRT);
        std::raise(SIGABRT);
      },
      // qemu-user, which runs the ARM64 build's tests, adds a line of its own
      // as the process dies.
      testing::KilledBySignal(SIGABRT), "^handed on once, its signal and its mask blocked\n(qemu: .*)?$");
}

// A signal that was ignored before the guard: sent outside a call, it does
// nothing, and the guard still takes the fault of the next call; a fault
// outside a call ends the process, as the kernel forces a fault on a process
// that ignores it. Fresh process, as above.
TEST(GuardedCallFreshProcessDeathTest, IgnoredSignalKeepsTheGuard) {
  GTEST_FLAG_SET(death_test_style, "fast");
  std::int32_t argument = 0;
  EXPECT_EXIT(
      {
        signal(SIGILL, SIG_IGN);
        SayCaught(CallGuarded(RunsUndefinedInstruction, &argument), SIGILL);
        std::raise(SIGILL);
        SayCaught(CallGuarded(RunsUndefinedInstruction, &argument), SIGILL);
        RunsUndefinedInstruction(&argument);
      },
      testing::KilledBySignal(SIGILL), SaidBeforeDying("caught inside the call\ncaught inside the call\n"));
}
#endif

#if defined(_WIN32) && !defined(_WIN64)
// Any function, called as ReadTicks is. Through void(*)(), the one conversion
// between function types GCC accepts quietly.
template <typename Function>
ReadTicksFunction AsReadTicks(Function function) {
  return reinterpret_cast<ReadTicksFunction>(reinterpret_cast<void (*)()>(function));
}

// Functions with the wrong calling convention for a stdcall caller.
std::int32_t __cdecl LeavesArgument(std::int32_t* /*unused*/) { return 5; }

// ReadTicks as stdcall with two arguments removes eight bytes.
std::int32_t __stdcall RemovesEightBytes(std::int32_t* /*unused*/, std::int32_t /*not passed*/) { return 6; }

// Keeps none of the registers a stdcall function must keep, and leaves the
// direction flag set: written in assembly, where no prologue saves them.
extern "C" std::int32_t __stdcall ClobbersCalleeSavedRegisters(std::int32_t* argument);
asm(R"(
    .text
_ClobbersCalleeSavedRegisters@4:
    movl $1, %ebx
    movl $2, %esi
    movl $3, %edi
    movl $4, %ebp
    std
    movl $9, %eax
    ret  $4
)");

bool DirectionFlagIsSet() {
  unsigned long flags = 0;
  asm volatile("pushfl\n\tpopl %0" : "=r"(flags));
  return (flags & 0x400) != 0;
}

TEST(GuardedCall, WrongCallingConventionIsCaughtAndTheStackPutRight) {
  std::int32_t argument = 0;
  const GuardedCallOutcome leaves = CallGuarded(AsReadTicks(&LeavesArgument), &argument);
  EXPECT_FALSE(leaves.succeeded());
  EXPECT_EQ(leaves.system.stack_bytes_left, 4);
  EXPECT_EQ(leaves.reading, 5);
  EXPECT_EQ(leaves.Failure(),
            "the function does not follow the standard calling convention (stdcall): it left its 4-byte "
            "argument on the stack");

  const GuardedCallOutcome removes = CallGuarded(AsReadTicks(&RemovesEightBytes), &argument);
  EXPECT_FALSE(removes.succeeded());
  EXPECT_EQ(removes.system.stack_bytes_left, -4);
  EXPECT_EQ(removes.Failure(),
            "the function does not follow the standard calling convention (stdcall): it removed 8 bytes from the "
            "stack, not its 4-byte argument");

  EXPECT_TRUE(CallGuarded(Answers, &argument).succeeded());
}

// The test itself, whose frame and registers the function clobbered, would
// not get this far if the guard did not put them back.
TEST(GuardedCall, RegistersAndDirectionFlagAreTheCallersAgain) {
  std::int32_t argument = 0;
  const GuardedCallOutcome outcome = CallGuarded(ClobbersCalleeSavedRegisters, &argument);
  EXPECT_TRUE(outcome.succeeded());
  EXPECT_EQ(outcome.reading, 9);
  EXPECT_FALSE(DirectionFlagIsSet());
}
#endif

}  // namespace
}  // namespace guard
