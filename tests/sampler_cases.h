#pragma once
// The sampler's shared cases (tests/sampler_cases.txt, built into the test
// program) as the C++ tests read them: readings in, the three texts after
// each tick out. A line that does not read as the file says fails the test
// program at once, naming the line.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "sampler_cases_text.h"

namespace testing_support {

struct SamplerTick {
  std::int32_t reading;
  std::array<std::string, 3> texts;  // cnt, onesamp, ave; "" for an empty box
};

struct SamplerCase {
  std::string name;
  std::vector<SamplerTick> ticks;
};

inline std::vector<SamplerCase> SamplerCases() {
  std::vector<SamplerCase> cases;
  std::istringstream text{std::string(kSamplerCasesText)};
  std::string line;
  while (std::getline(text, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::string first;
    if (!(fields >> first)) continue;
    if (first == "case") {
      cases.emplace_back();
      fields >> cases.back().name;
      continue;
    }
    SamplerTick tick{};
    std::size_t used = 0;
    const long long reading = std::stoll(first, &used);
    bool read = !cases.empty() && used == first.size() && reading >= INT32_MIN && reading <= INT32_MAX;
    for (std::string& box_text : tick.texts) {
      read = read && static_cast<bool>(fields >> box_text);
      if (box_text == "-") box_text.clear();
    }
    std::string rest;
    if (!read || fields >> rest) {
      std::cerr << "sampler_cases.txt: cannot read \"" << line << "\"\n";
      std::abort();
    }
    tick.reading = static_cast<std::int32_t>(reading);
    cases.back().ticks.push_back(tick);
  }
  return cases;
}

}  // namespace testing_support
