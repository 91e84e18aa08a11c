#include "floating_point_control.h"

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace guard {

#if defined(__i386__) || defined(__x86_64__)

namespace {
constexpr std::uint32_t kSseExceptionFlags = 0x3F;
}

FloatingPointControlKeeper::FloatingPointControlKeeper() : sse_control_(_mm_getcsr() & ~kSseExceptionFlags) {
  asm volatile("fnstcw %0" : "=m"(x87_control_));
}

void FloatingPointControlKeeper::Restore() const {
  // FNINIT clears the x87 flags (no pending exception can trap at the FLDCW)
  // and empties its register stack; FLDCW then puts the masks, rounding and
  // precision back. Loading MXCSR acts on none of its flags.
  asm volatile("fninit\n\tfldcw %0"
               :
               : "m"(x87_control_)
               : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
  _mm_setcsr(sse_control_);
}

#else

FloatingPointControlKeeper::FloatingPointControlKeeper() { std::fegetenv(&environment_); }

void FloatingPointControlKeeper::Restore() const {
  std::fesetenv(&environment_);
  std::feclearexcept(FE_ALL_EXCEPT);
}

#endif

}  // namespace guard
