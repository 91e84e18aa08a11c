// The machine's own floor for tick accuracy: what the meter's tick path does
// at its best, with nothing else around it (no toolkit, no window, no
// counter library). It sleeps to 0.2 ms before each of N one-second
// deadlines and busy-waits the rest, as the Linux front does, and prints
// the statistics bench/tick-accuracy prints for the fronts, over the tick
// lengths from the second tick on. A virtual machine that is slow to wake
// now and then shows here what no timer of the meter can do better than.
//
// Usage: bench_wake_floor [ticks]   (default 60)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::microseconds;
  const int ticks = argc > 1 ? std::atoi(argv[1]) : 60;
  if (ticks < 3) {
    std::fprintf(stderr, "usage: bench_wake_floor [ticks, at least 3]\n");
    return 2;
  }
  constexpr auto kInterval = std::chrono::seconds(1);
  constexpr auto kSpin = microseconds(200);

  std::vector<Clock::time_point> woke;
  Clock::time_point deadline = Clock::now();
  for (int tick = 0; tick < ticks; ++tick) {
    deadline += kInterval;
    std::this_thread::sleep_until(deadline - kSpin);
    Clock::time_point now = Clock::now();
    while (now < deadline) now = Clock::now();
    woke.push_back(now);
  }

  std::vector<long long> errors;  // |tick length - 1 s| in microseconds, from the second tick on
  for (std::size_t k = 2; k < woke.size(); ++k) {
    errors.push_back(
        std::llabs(std::chrono::duration_cast<microseconds>(woke[k] - woke[k - 1] - kInterval).count()));
  }
  std::sort(errors.begin(), errors.end());
  const auto rank = [&](double share) {
    return errors[std::min(errors.size() - 1,
                           static_cast<std::size_t>(share * static_cast<double>(errors.size())))];
  };
  const auto over_1_ms = std::count_if(errors.begin(), errors.end(), [](long long e) { return e > 1000; });
  std::printf("%zu tick lengths (us): median %lld, p99 %lld, max %lld; %td over 1 ms\n", errors.size(), rank(0.5),
              rank(0.99), errors.back(), over_1_ms);
  return 0;
}
