// An independent reference for the meter's rate: the processor's own
// free-running counter, the one our Vantrel.dll reads (the time-stamp counter
// on x86, the generic timer's virtual count CNTVCT_EL0 on 64-bit ARM), read
// against CLOCK_MONOTONIC_RAW, the kernel's clock without NTP slewing.
// Usage: bench_tsc_rate (x86) or bench_cntvct_rate (64-bit ARM) — reads both
// at start, then again when standard input closes or a line arrives, and
// prints the counter's rate in kHz (on ARM also the rate that the firmware
// declares in CNTFRQ_EL0). It also prints how far CLOCK_MONOTONIC (the
// meter's clock, which NTP may slew) ran from CLOCK_MONOTONIC_RAW over the
// same period, in ppm.
#include <time.h>

#include <cstdint>
#include <cstdio>

#if defined(__i386__) || defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace {

#if defined(__i386__) || defined(__x86_64__)
constexpr const char* kCounterName = "tsc";
std::uint64_t CounterReading() { return __rdtsc(); }
#elif defined(__aarch64__)
constexpr const char* kCounterName = "cntvct";
// As our Vantrel.dll reads it: the ISB keeps the read from being taken early.
std::uint64_t CounterReading() {
  std::uint64_t count;
  asm volatile("isb\n\tmrs %0, cntvct_el0" : "=r"(count) : : "memory");
  return count;
}

std::uint64_t DeclaredFrequency() {
  std::uint64_t frequency;
  asm volatile("mrs %0, cntfrq_el0" : "=r"(frequency));
  return frequency;
}
#else
#error "no free-running counter known for this processor"
#endif

struct Pair {
  long double seconds;
  std::uint64_t counts;
  long double monotonic_seconds;
};

long double Seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<long double>(now.tv_sec) + static_cast<long double>(now.tv_nsec) / 1e9L;
}

long double RawSeconds() { return Seconds(CLOCK_MONOTONIC_RAW); }

// The counter reading bracketed by two clock readings, pinned to their middle;
// the tightest bracket of a few tries, so a preemption does not skew it.
Pair ReadPair() {
  Pair best{0, 0, 0};
  long double best_width = 1e9L;
  for (int attempt = 0; attempt < 50; ++attempt) {
    const long double before = RawSeconds();
    const std::uint64_t counts = CounterReading();
    const long double monotonic = Seconds(CLOCK_MONOTONIC);
    const long double after = RawSeconds();
    if (after - before < best_width) {
      best_width = after - before;
      best = {(before + after) / 2, counts, monotonic};
    }
  }
  return best;
}

}  // namespace

int main() {
  const Pair start = ReadPair();
  std::fprintf(stderr, "%s_rate: started\n", kCounterName);
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') {
  }
  const Pair end = ReadPair();
  const long double seconds = end.seconds - start.seconds;
  const long double khz = static_cast<long double>(end.counts - start.counts) / seconds / 1000;
  const long double monotonic_ppm = ((end.monotonic_seconds - start.monotonic_seconds) / seconds - 1) * 1e6L;
  std::printf("seconds %.6Lf\n%s_khz %.3Lf\n", seconds, kCounterName, khz);
#if defined(__aarch64__)
  std::printf("cntfrq_khz %.3Lf\n", static_cast<long double>(DeclaredFrequency()) / 1000);
#endif
  std::printf("monotonic_vs_raw_ppm %.3Lf\n", monotonic_ppm);
  return 0;
}
