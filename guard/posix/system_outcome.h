#pragma once
// What a guarded call's outcome holds on POSIX systems alone.
namespace guard {

struct SystemOutcome {
  // A C++ exception left the function.
  bool threw = false;

  bool succeeded() const { return !threw; }
  // A function that returns is trusted to keep the system's calling
  // convention, as every compiler for it does.
  bool wrong_convention() const { return false; }
};

}  // namespace guard
