// A PNG picture of one capture: the trace over a grid of the scope's
// divisions, with labelled time and voltage axes.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "capture_csv.hpp"

namespace zelvik3::pc {

struct PlotInfo {
  std::string title;
  int vdiv_index = 0;
  int time_base_index = 0;
};

inline constexpr int kPlotWidth = 1000;
inline constexpr int kPlotHeight = 560;

// Encodes the picture as PNG bytes; throws std::runtime_error on failure.
std::string plot_png(std::span<const SampleRow> rows, const PlotInfo& info);

// Frees cairo's and fontconfig's caches before the program ends, so that a
// leak checker sees only leaks of our own. No plot may be drawn afterwards.
void release_plot_caches();

}  // namespace zelvik3::pc
