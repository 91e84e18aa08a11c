// The cost of a bound ReadTicks call through the call entry, against a direct
// call through a plain function pointer to the same function, with our real
// Vantrel.dll beside the program. The binding call itself is measured by
// first_call, one process per binding.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "counter_call.h"

namespace {

// Binds the library once, outside any timed loop, and returns the bound function.
guard::ReadTicksFunction BoundOnce() {
  static const guard::ReadTicksFunction bound = counter_call::BoundReadTicks();
  return bound;
}

void BM_DirectCall(benchmark::State& state) {
  guard::ReadTicksFunction read_ticks = BoundOnce();
  // Hide the pointer's origin so the call stays an indirect call.
  benchmark::DoNotOptimize(read_ticks);
  for (auto _ : state) {
    std::int32_t argument = 0;
    benchmark::DoNotOptimize(read_ticks(&argument));
  }
}
BENCHMARK(BM_DirectCall);

void BM_CallEntry(benchmark::State& state) {
  BoundOnce();
  for (auto _ : state) {
    std::int32_t argument = 0;
    benchmark::DoNotOptimize(counter_call::BoundReadTicks()(&argument));
  }
}
BENCHMARK(BM_CallEntry);

// The whole calling sequence: the floating-point control state noted, the
// argument set to 0, the guarded call, the last error captured, the state put back.
void BM_ReadTicks(benchmark::State& state) {
  BoundOnce();
  for (auto _ : state) benchmark::DoNotOptimize(counter_call::ReadTicks());
}
BENCHMARK(BM_ReadTicks);

}  // namespace

BENCHMARK_MAIN();
