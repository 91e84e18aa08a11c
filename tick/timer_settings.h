#pragma once
// How a toolkit's timer, its sleep and the system's timer resolution behave,
// and so how Form1 brings each tick onto its deadline there. Each front hands
// Form1 its own settings; the tests drive the shared tick path with the same.
//
// The way to a deadline, with these settings:
// 1. Timer1 is armed (in whole milliseconds, rounded up, never below
//    shortest_delay) to expire `approach` before the deadline: a long wait
//    wakes late (an idle processor, or a virtual one, is slow to wake, and
//    the system clock may run in coarse steps). From there a short second
//    wait is aimed at `lead` before the deadline. Where the long waits have
//    lately come within less than prompt_long_wait of their time, one wait,
//    aimed at `lead` plus that lateness, does: a wake of the UI thread less. Where raise_resolution is
//    set, the system timer resolution is raised for that last stretch and
//    lowered again once the tick has run.
// 2. The tick waits out the rest on the UI thread: one sleep of the front, in
//    whole sleep_units, then a busy wait. The sleep ends as much before the
//    deadline as the front's sleeps have lately woken late (sleep_lateness
//    until the first sleeps have shown it), plus `spin`.
// 3. A reading counts towards a sample only if its call returned within
//    reading_tolerance of its tick's deadline: as late as a front's ticks
//    come on a busy machine, and far less than a stall or a suspend.
// 4. Sleeps that overshoot by more than coarse_overshoot, two within a few
//    sleeps, show the system's clock running in coarse steps (a raised
//    resolution that the system ignores); the ticks after them leave the
//    sleep out for a while.
#include <chrono>

namespace tick {

struct TimerSettings {
  using Duration = std::chrono::nanoseconds;

  std::chrono::milliseconds shortest_delay;
  Duration approach;
  Duration prompt_long_wait;
  bool raise_resolution;
  Duration lead;
  Duration sleep_unit;
  Duration sleep_lateness;
  Duration spin;
  Duration coarse_overshoot;
  Duration reading_tolerance;
};

// Qt: a precise QTimer wakes 0.05 to 1.3 ms after its time from a short
// wait, up to several milliseconds from a wait of a second; a sleep
// (nanosleep) 0.03 to 0.2 ms after its time. No resolution to raise, and no
// clock steps: where the long waits have lately been within 3 ms, one
// expiry aimed by their lateness does. Ticks land within microseconds of
// their deadlines on an idle machine; with two processes spinning per core
// beside the meter, up to about 12 ms late now and then.
inline constexpr TimerSettings kQtTimerSettings{
    .shortest_delay = std::chrono::milliseconds(0),
    .approach = std::chrono::milliseconds(15),
    .prompt_long_wait = std::chrono::milliseconds(3),
    .raise_resolution = false,
    .lead = std::chrono::microseconds(1500),
    .sleep_unit = std::chrono::microseconds(1),
    .sleep_lateness = std::chrono::microseconds(200),
    .spin = std::chrono::microseconds(30),
    .coarse_overshoot = TimerSettings::Duration::max(),
    .reading_tolerance = std::chrono::milliseconds(20),
};

// Win32: SetTimer waits at least 10 ms (USER_TIMER_MINIMUM), and it and
// Sleep expire on the steps of the system clock: 15.625 ms by default, about
// 1 ms while timeBeginPeriod(1) holds. Timer1 therefore first expires up to
// one default step plus 1 ms late, and `approach` leaves room after that for
// a second SetTimer of at least 10 ms. The front sleeps in 100 ns units
// (PreciseSleep): on the 1 ms steps of a raised resolution it wakes up to a
// step after its time, on a clock of fine steps (Wine's) 0.04 to 0.5 ms
// after it, mostly within 0.2 ms. Always two expiries: as the clocks drift,
// the default steps slide past the deadlines, and a long wait that has been
// prompt for minutes comes a whole step late the next time; under Wine
// about one long wait in eleven comes 8 ms late. Where the system ignores the
// raised resolution, ticks land up to 14 ms late.
inline constexpr TimerSettings kWin32TimerSettings{
    .shortest_delay = std::chrono::milliseconds(10),
    .approach = std::chrono::milliseconds(30),
    .prompt_long_wait = TimerSettings::Duration::zero(),
    .raise_resolution = true,
    .lead = std::chrono::milliseconds(2),
    .sleep_unit = std::chrono::nanoseconds(100),
    .sleep_lateness = std::chrono::microseconds(200),
    .spin = std::chrono::microseconds(30),
    .coarse_overshoot = std::chrono::milliseconds(4),
    .reading_tolerance = std::chrono::milliseconds(20),
};

}  // namespace tick
