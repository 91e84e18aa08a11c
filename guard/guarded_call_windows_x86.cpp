// The guarded counter call on 32-bit Windows: the call runs inside an
// exception registration of its own, as __try/__except would put it, and the
// stack is checked, and put right, as the function returns. An abort() of
// the C runtime that the meter shares with MinGW-built libraries
// (msvcrt.dll) calls that runtime's SIGABRT handler; for the length of the
// call that is the guard's, which turns it into an exception the
// registration takes like any fault.
#include <windows.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <string>

#include "guarded_call.h"

static_assert(sizeof(void*) == 4, "the guarded call is written for 32-bit Windows");
static_assert(offsetof(guard::GuardedCallOutcome, reading) == 0 &&
                  offsetof(guard::GuardedCallOutcome, fault) == 4 &&
                  offsetof(guard::GuardedCallOutcome, system) + offsetof(guard::SystemOutcome, stack_bytes_left) ==
                      8,
              "the assembly below writes the outcome at these offsets");

// void GuardedCounterCall(ReadTicksFunction function, std::int32_t* argument,
//                         GuardedCallOutcome* outcome)   (cdecl)
//
// Its frame, from the exception registration R up:
//   R+0 previous registration   R+4 handler   R+8 edi   R+12 esi   R+16 ebx
//   R+20 ebp   R+24 return address   R+28 function   R+32 argument   R+36 outcome
// The function is called 16 bytes below R, so that one that removes more
// than its argument still leaves the registration alone. Everything after
// the call finds R through `registration`, not through registers that the
// function may not have kept.
extern "C" void GuardedCounterCall(guard::ReadTicksFunction function, std::int32_t* argument,
                                   guard::GuardedCallOutcome* outcome);
// The same sequence for a step of the program's own: a stdcall function of
// one 4-byte argument too.
extern "C" void GuardedStepCall(guard::GuardedStep step, void* context,
                                guard::GuardedCallOutcome* outcome) asm("_GuardedCounterCall");

asm(R"(
    .data
    .balign 4
guarded_call_registration:
    .long 0

    .text
    .globl _GuardedCounterCall
_GuardedCounterCall:
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl $guarded_call_exception_handler
    pushl %fs:0
    movl  %esp, %fs:0
    movl  %esp, guarded_call_registration
    subl  $16, %esp
    pushl 12(%ebp)
    call  *8(%ebp)
    # system.stack_bytes_left = (R - 16) - esp: 0 when the function removed its argument.
    movl  guarded_call_registration, %ecx
    leal  -16(%ecx), %edx
    subl  %esp, %edx
    movl  %ecx, %esp
    movl  36(%esp), %ecx
    movl  %eax, 0(%ecx)
    movl  $0, 4(%ecx)
    movl  %edx, 8(%ecx)
guarded_call_exit:
    popl  %fs:0
    addl  $4, %esp
    popl  %edi
    popl  %esi
    popl  %ebx
    popl  %ebp
    cld
    ret

# EXCEPTION_DISPOSITION handler(EXCEPTION_RECORD* record, void* registration,
#                               CONTEXT* context, void* dispatcher)   (cdecl)
# Reached only by exceptions that no handler of the library's own took. It
# notes the exception code, unwinds the library's frames (their clean-ups
# run and they leave the chain), and resumes just below the registration.
guarded_call_exception_handler:
    movl  4(%esp), %eax
    testl $6, 4(%eax)           # EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND
    jnz   1f
    movl  8(%esp), %ecx
    movl  36(%ecx), %edx
    movl  $0, 0(%edx)
    movl  (%eax), %eax
    movl  %eax, 4(%edx)
    movl  $0, 8(%edx)
    pushl $0
    pushl 8(%esp)
    pushl $2f
    pushl %ecx
    call  _RtlUnwind@16
2:
    movl  guarded_call_registration, %esp
    jmp   guarded_call_exit
1:
    movl  $1, %eax              # ExceptionContinueSearch
    ret
)");

namespace guard {
namespace {

// The exception that stands for an abort() inside the call: customer-defined,
// of error severity.
constexpr DWORD kAbortException = 0xE0414254;

void __cdecl RaiseAbortException(int /*signal*/) {
  RaiseException(kAbortException, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

// msvcrt's SIGABRT handler is the guard's while it lives; msvcrt resets a
// handler to the default as it calls it, and the one from before is put back.
// msvcrt's own abort message goes to standard error meanwhile: in a GUI
// program it would be a message box of its own ahead of the meter's report.
class AbortHandlerScope {
 public:
  AbortHandlerScope()
      : error_mode_before_(_set_error_mode(_OUT_TO_STDERR)), before_(std::signal(SIGABRT, RaiseAbortException)) {}
  ~AbortHandlerScope() {
    std::signal(SIGABRT, before_);
    _set_error_mode(error_mode_before_);
  }
  AbortHandlerScope(const AbortHandlerScope&) = delete;
  AbortHandlerScope& operator=(const AbortHandlerScope&) = delete;

 private:
  int error_mode_before_;
  void(__cdecl* before_)(int);
};

// The first exception of error severity raised on the step's thread during
// the step, seen before any frame's handler: a loader that takes a fault in
// DllMain itself would otherwise leave only a failed load behind.
volatile LONG first_exception = 0;
volatile DWORD step_thread = 0;

LONG CALLBACK NoteFirstException(EXCEPTION_POINTERS* exception) {
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  if (GetCurrentThreadId() == step_thread && (code & 0xC0000000) == 0xC0000000) {
    InterlockedCompareExchange(&first_exception, static_cast<LONG>(code), 0);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

const char* ExceptionName(std::uint32_t code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "access violation";
    case EXCEPTION_IN_PAGE_ERROR:
      return "in-page error";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION:
      return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW:
      return "integer overflow";
    case EXCEPTION_STACK_OVERFLOW:
      return "stack overflow";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return "misaligned data";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
      return "array bounds exceeded";
    case EXCEPTION_BREAKPOINT:
      return "breakpoint";
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
      return "floating-point exception";
    default:
      return "unhandled exception";
  }
}

}  // namespace

GuardedCallOutcome CallGuarded(ReadTicksFunction function, std::int32_t* argument) {
  GuardedCallOutcome outcome;
  const AbortHandlerScope abort_handler;
  GuardedCounterCall(function, argument, &outcome);
  // At once, before the abort handler is put back.
  if (outcome.fault == 0) outcome.last_error = GetLastError();
  return outcome;
}

GuardedCallOutcome RunGuarded(GuardedStep step, void* context) {
  GuardedCallOutcome outcome;
  first_exception = 0;
  step_thread = GetCurrentThreadId();
  void* const noting = AddVectoredExceptionHandler(1, NoteFirstException);
  {
    const AbortHandlerScope abort_handler;
    GuardedStepCall(step, context, &outcome);
  }
  if (noting != nullptr) RemoveVectoredExceptionHandler(noting);
  step_thread = 0;
  outcome.system.first_exception = static_cast<std::uint32_t>(first_exception);
  return outcome;
}

bool GuardedCallOutcome::aborted() const { return fault == kAbortException; }

void GuardedCallOutcome::DescribeFault(std::uint32_t fault, FixedText& text) {
  if (fault == kAbortException) {
    text << "abort() in msvcrt.dll";
    return;
  }
  text << ExceptionName(fault) << " (exception ";
  text.Hex(fault) << ")";
}

void GuardedCallOutcome::Describe(FixedText& text) const {
  if (fault != 0) {
    DescribeFault(fault, text);
    return;
  }
  if (!system.wrong_convention()) return;
  const std::int32_t stack_bytes_left = system.stack_bytes_left;
  text << "the function does not follow the standard calling convention (stdcall): ";
  if (stack_bytes_left == 4) {
    text << "it left its 4-byte argument on the stack";
  } else if (stack_bytes_left > 0) {
    text << "it left ";
    text.Decimal(static_cast<std::uint32_t>(stack_bytes_left)) << " bytes on the stack";
  } else {
    text << "it removed ";
    text.Decimal(static_cast<std::uint32_t>(4 - stack_bytes_left))
        << " bytes from the stack, not its 4-byte argument";
  }
}

}  // namespace guard
