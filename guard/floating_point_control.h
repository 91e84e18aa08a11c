#pragma once
// The floating-point control state of the calling thread, kept across a call
// into code that may change it: a counter library's load-time code or
// ReadTicks itself, as some language runtimes do. Left changed, an unmasked
// exception would trap in the meter's own arithmetic (or Qt's painting) and
// a changed rounding or precision could change a figure.
//
// Contract:
// - Construction notes the thread's state; Restore() and the destructor put
//   it back: the same exception masks, rounding direction and (x87)
//   precision, every exception flag cleared and, on x86, the x87 register
//   stack empty, as the calling convention has it between calls.
// - On x86 that is the x87 control word and MXCSR; elsewhere the whole
//   floating-point environment (fegetenv/fesetenv), with its flags cleared.
#if defined(__i386__) || defined(__x86_64__)
#include <cstdint>
#else
#include <cfenv>
#endif

namespace guard {

class FloatingPointControlKeeper {
 public:
  FloatingPointControlKeeper();
  ~FloatingPointControlKeeper() { Restore(); }
  FloatingPointControlKeeper(const FloatingPointControlKeeper&) = delete;
  FloatingPointControlKeeper& operator=(const FloatingPointControlKeeper&) = delete;

  void Restore() const;

 private:
#if defined(__i386__) || defined(__x86_64__)
  std::uint16_t x87_control_ = 0;
  std::uint32_t sse_control_ = 0;
#else
  std::fenv_t environment_{};
#endif
};

}  // namespace guard
