// Pictures of a capture: the traces over a grid of the scope's divisions with
// labelled axes, and the spectrum with its peaks. Drawn with cairo, written
// as PNG or shown in the live window.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

#include "acquisition.hpp"
#include "analysis.hpp"

namespace zelvik3::pc {

inline constexpr int kPlotWidth = 1000;
inline constexpr int kPlotHeight = 560;

struct Rgb {
  double r, g, b;
};
Rgb channel_colour(int ch);

struct TraceView {
  std::string title;
  // Vertical lines every division (25 samples) labelled with the time per
  // division, as on the scope; else round steps of the whole span.
  bool division_grid = false;
  bool dark = false;
};

void draw_traces(cairo_t* cr, double x, double y, double w, double h, const Acquisition& a,
                 const TraceView& view);

struct SpectrumTrace {
  int channel = 0;
  Spectrum spectrum;
  std::vector<Peak> peaks;
};
void draw_spectrum(cairo_t* cr, double x, double y, double w, double h,
                   const std::vector<SpectrumTrace>& traces, const std::string& title, bool dark);

// Throw std::runtime_error on failure.
std::string plot_png(const Acquisition& a, const std::string& title);
std::string spectrum_png(const std::vector<SpectrumTrace>& traces, const std::string& title);
std::string surface_png(cairo_surface_t* surface);

// Frees cairo's and fontconfig's caches before the program ends, so that a
// leak checker sees only leaks of our own. No plot may be drawn afterwards.
void release_plot_caches();

}  // namespace zelvik3::pc
