// The live window: repeated captures of one or both channels drawn over a
// labelled grid, with measurements, an optional spectrum, and keys that
// change the scope's settings through the protocol.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "session.hpp"

namespace zelvik3::pc {

struct ViewOptions {
  std::vector<int> channels{0, 1};
  std::uint32_t samples = 388;  // the scope's trace area
  bool spectrum = false;
  std::string save_dir = ".";
  std::chrono::milliseconds capture_timeout{1000};
};

int run_view(const Session& s, const ViewOptions& o);

}  // namespace zelvik3::pc
