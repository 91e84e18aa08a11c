#pragma once
// The type of the counter library's ReadTicks, as the meter calls it: one
// pointer to a 32-bit integer in, a 32-bit reading out, stdcall on 32-bit
// Windows and the system's plain C convention elsewhere.
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define TICKMETER_COUNTER_CALL __stdcall
#else
#define TICKMETER_COUNTER_CALL
#endif

namespace guard {

using ReadTicksFunction = std::int32_t(TICKMETER_COUNTER_CALL*)(std::int32_t* argument);

}  // namespace guard
