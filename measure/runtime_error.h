#pragma once
// A failure raised during a tick. The meter never handles one: it leaves the
// tick, and the program reports it and ends.
#include <stdexcept>
#include <string>

namespace measure {

class RuntimeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;

  // A failure whose report is on standard error already: written where it
  // happened, before anything that might hang on a lock that a failed
  // counter library left held (see standard_error.h).
  struct OnStandardError {};
  RuntimeError(const std::string& message, OnStandardError)
      : std::runtime_error(message), on_standard_error_(true) {}

  bool on_standard_error() const { return on_standard_error_; }

 private:
  bool on_standard_error_ = false;
};

}  // namespace measure
