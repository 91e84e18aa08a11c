#pragma once
// What the meter without a window prints: tab-separated lines that name
// their columns once, then one line per accepted sample, and a comment line
// (starting with "#") for each sample that was dropped.
//
// Contract:
// - kHeader names the columns: time, cnt, onesamp, ave.
// - A sample's line holds the time of the reading that ended it, in UTC as
//   ISO 8601 with milliseconds ("2025-03-01T14:05:09.250Z"), then the texts
//   of cnt, onesamp and ave exactly as the boxes show them.
// - A dropped sample's line is "# ", the reading's time, and why the sample
//   was dropped (how long the call, the lateness or the suspend lasted, in
//   whole milliseconds); the next sample counts from that reading.
// - Every line ends with "\n".
#include <chrono>
#include <string>
#include <string_view>

#include "tick_pacer.h"
#include "tick_sampler.h"

namespace window_print {

inline constexpr std::string_view kHeader = "time\tcnt\tonesamp\tave\n";

using WallClock = std::chrono::system_clock;

// A reading's time as the lines show it.
std::string ReadingTime(WallClock::time_point time);

std::string SampleLine(WallClock::time_point reading, std::string_view cnt, std::string_view onesamp,
                       std::string_view ave);

// `outcome`: one of the sampler's drops; `timing`: why the pacer did not
// count the reading, for a sample not taken one interval after the last.
std::string DropLine(WallClock::time_point reading, measure::SampleOutcome outcome,
                     const tick::ReadingTiming& timing);

}  // namespace window_print
