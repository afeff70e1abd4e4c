// Autoset: a few captures to find each channel's size and the signal's
// period, then a V/div per channel and a time base that show about two
// periods at a good height.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scope_link.hpp"
#include "session.hpp"

namespace zelvik3::pc {

// Samples across the scope's trace area (columns 11 to 398): 15.5 divisions.
inline constexpr std::uint32_t kScreenSamples = 388;

struct AutosetResult {
  std::optional<int> vdiv[2];
  int time_base = 0;
  std::optional<double> frequency_hz;  // of the channel that set the time base
  int timed_by = -1;                   // that channel, -1 when none showed a period
};

// Chooses from the measured values: the V/div row whose ±4 divisions hold the
// largest magnitude, and the time base whose screen holds closest to two periods.
int vdiv_for_peak(double peak_volts);
int time_base_for_period(double period_s);

// Sends the settings it chooses (through the session, so they are kept).
AutosetResult autoset(const Session& s, ScopeLink& link, const std::vector<int>& channels,
                      std::chrono::milliseconds capture_timeout);

}  // namespace zelvik3::pc
