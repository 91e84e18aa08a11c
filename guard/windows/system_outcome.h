#pragma once
// What a guarded call's outcome holds on 32-bit Windows alone.
#include <cstdint>

namespace guard {

struct SystemOutcome {
  // Bytes the function left on the stack on top of what it should have
  // removed: 4 for a cdecl function, negative for one that removed too much.
  // The guard's assembly writes it: it stays the first member.
  std::int32_t stack_bytes_left = 0;
  // RunGuarded: the code of the first exception of error severity raised on
  // the calling thread during the step, whichever handler took it; 0 if none.
  std::uint32_t first_exception = 0;

  bool succeeded() const { return !wrong_convention(); }
  // The function did not follow stdcall.
  bool wrong_convention() const { return stack_bytes_left != 0; }
};

}  // namespace guard
