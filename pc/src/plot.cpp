/*
 * Draws a capture's traces or its spectrum into a rectangle of a cairo context, and turns such a
 * picture into PNG bytes. Both drawing functions take the same path: work out the axis ranges, let
 * begin_panel save the state and give the plot area, draw the grid, frame and labels, then clip to
 * the area, draw the curves and restore. Their px and py lambdas map data values to positions in
 * that area. The PNG functions draw on a Canvas of their own and hand its surface to surface_png.
 */
#include "plot.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <utility>

#include "scales.hpp"

namespace zelvik3::pc {
namespace {

constexpr double kLeft = 90, kRight = 80, kTop = 50, kBottom = 60;
// The converter's whole range: samples -129 .. 126, a little over five
// divisions either side of zero.
constexpr double kMinDiv = -129.0 / kSamplesPerDiv, kMaxDiv = 126.0 / kSamplesPerDiv;

struct Unit {
  const char* name;
  double scale;  // seconds per unit
};

// Each limit is twice the next larger unit, so a span of 1.5 ms is still labelled in microseconds,
// as 1500.
Unit time_unit(double span_s) {
  if (span_s < 2e-6) return {"ns", 1e-9};
  if (span_s < 2e-3) return {"\xC2\xB5s", 1e-6};
  if (span_s < 2) return {"ms", 1e-3};
  return {"s", 1};
}

// Rounds span / wanted up to 1, 2, 2.5, 5 or 10 times a power of ten: a span of 40 with 10 steps
// wanted gives 4 raw and a step of 5. The span must be above zero, because a step of 0 would keep
// the callers' tick loops from advancing.
double nice_step(double span, int wanted) {
  double raw = span / wanted;
  double mag = std::pow(10, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    if (raw <= m * mag) return m * mag;
  }
  return 10 * mag;
}

std::string number(double v) {
  char b[32];
  // Rounding residue and negative zero both become a plain 0, so an axis does not show "-0" or a
  // tiny exponent.
  if (std::fabs(v) < 1e-12) v = 0;
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

// Alignment runs from 0 (the text starts at the point) through 0.5 (centred) to 1 (the text ends
// there), both across and down. The bearings are taken off because the inked box does not begin at
// the text's origin. The extents depend on the current font size, so set that first.
void text_at(cairo_t* cr, const std::string& s, double x, double y, double align_x,
             double align_y) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  cairo_move_to(cr, x - e.width * align_x - e.x_bearing, y - e.height * align_y - e.y_bearing);
  cairo_show_text(cr, s.c_str());
}

// Picks the largest unit that leaves at least 1: 25 samples of 40 ns make 1000 ns, which already
// goes to the microsecond branch.
std::string time_text(std::int64_t ns) {
  if (ns < 1'000) return format_scaled(ns, 0) + " ns";
  if (ns < 1'000'000) return format_scaled(ns, 3) + " \xC2\xB5s";
  if (ns < 1'000'000'000) return format_scaled(ns, 6) + " ms";
  return format_scaled(ns, 9) + " s";
}

void set(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

struct Palette {
  Rgb back, ink, grid, zero;
};

Palette palette(bool dark) {
  if (dark) return {{0.07, 0.07, 0.09}, {0.9, 0.9, 0.9}, {0.25, 0.25, 0.28}, {0.45, 0.45, 0.5}};
  return {{1, 1, 1}, {0, 0, 0}, {0.85, 0.85, 0.85}, {0.55, 0.55, 0.55}};
}

// The plot area inside a panel's margins.
struct Area {
  // y0 is the top and y1 the bottom, as cairo's y grows downwards; the py lambdas therefore
  // subtract from y1.
  double x0, x1, y0, y1;
  // Lines on whole pixels, so that one pixel wide lines stay sharp.
  void hline(cairo_t* cr, double y) const {
    // Adds to the current path without stroking, so a caller can gather many lines and stroke them
    // at once. A y of 100.3 becomes 100.5, the middle of pixel row 100.
    cairo_move_to(cr, x0, std::round(y) + 0.5);
    cairo_line_to(cr, x1, std::round(y) + 0.5);
  }
  void vline(cairo_t* cr, double x) const {
    cairo_move_to(cr, std::round(x) + 0.5, y0);
    cairo_line_to(cr, std::round(x) + 0.5, y1);
  }
};

// Saves the state (the caller restores it), fills the panel and returns its
// plot area.
Area begin_panel(cairo_t* cr, double x, double y, double w, double h, Rgb back) {
  cairo_save(cr);
  set(cr, back);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_line_width(cr, 1);
  // A 1000 by 560 panel at the origin gives an area from 90 to 920 across and from 50 to 500 down.
  return {x + kLeft, x + w - kRight, y + kTop, y + h - kBottom};
}

void frame(cairo_t* cr, const Area& a) {
  // Half a pixel in from each edge, which keeps the one pixel wide stroke inside the area.
  cairo_rectangle(cr, a.x0 + 0.5, a.y0 + 0.5, a.x1 - a.x0 - 1, a.y1 - a.y0 - 1);
  cairo_stroke(cr);
}

// The vertical axis's title, turned to read upwards at the panel's left edge.
void y_title(cairo_t* cr, double x, const Area& a, const char* title) {
  cairo_save(cr);
  // Moving the origin to the title's centre first makes the quarter turn spin the text in place.
  cairo_translate(cr, x + 22, (a.y0 + a.y1) / 2);
  cairo_rotate(cr, -M_PI / 2);
  text_at(cr, title, 0, 0, 0.5, 0.5);
  cairo_restore(cr);
}

// A path through point(0) .. point(n - 1), each an {x, y} pair.
template <class Point>
void polyline(cairo_t* cr, std::size_t n, Point point) {
  // With n = 0 no path is made, and a single point gives a move without a line, which strokes to
  // nothing.
  for (std::size_t i = 0; i < n; ++i) {
    const auto [xx, yy] = point(i);
    if (i == 0) {
      cairo_move_to(cr, xx, yy);
    } else {
      cairo_line_to(cr, xx, yy);
    }
  }
}

// Cairo's write callback: closure is the std::string that surface_png passes in, and each block is
// appended to it.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// An in-memory picture with its drawing context. The surface is declared first because the context
// is made from it, and members are destroyed in reverse order, so the context goes before its
// surface. A failed creation shows as an error status on the surface, which surface_png tests.
struct Canvas {
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface;
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr;
  Canvas(int w, int h)
      : surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h), cairo_surface_destroy),
        cr(cairo_create(surface.get()), cairo_destroy) {}
};

}  // namespace

Rgb channel_colour(int ch) { return ch == 0 ? Rgb{0.0, 0.35, 0.8} : Rgb{0.85, 0.3, 0.0}; }

void draw_traces(cairo_t* cr, double x, double y, double w, double h, const Acquisition& a,
                 const TraceView& view) {
  const Palette pal = palette(view.dark);
  const TimeBaseRow& trow = time_base_row(a.time_base);
  const Area area = begin_panel(cr, x, y, w, h, pal.back);
  const auto [x0, x1, y0, y1] = area;
  const double sample_s = a.sample_s();
  // The first trace sets the time axis for all of them.
  const std::size_t n = a.traces.empty() ? 0 : a.traces[0].rows.size();
  // Counts intervals, not samples: 1001 samples 40 ns apart span 40 µs. The minimum of one
  // interval keeps px from dividing by zero for a single sample.
  const double span_s = std::max<double>(1, static_cast<double>(n) - 1) * sample_s;
  auto px = [&](double t) { return x0 + (x1 - x0) * t / span_s; };
  // The bottom edge is -5.16 divisions and the top 5.04, so zero lies slightly above the middle:
  // in an area from 50 to 500 it falls at about 272.
  auto py = [&](double div) { return y1 - (y1 - y0) * (div - kMinDiv) / (kMaxDiv - kMinDiv); };

  set(cr, pal.grid);
  for (int d = -5; d <= 5; ++d) area.hline(cr, py(d));
  const Unit unit = time_unit(span_s);
  const double tick = view.division_grid ? kSamplesPerDiv * sample_s
                                         : nice_step(span_s / unit.scale, 10) * unit.scale;
  // The small allowance keeps the last line when the repeated additions overshoot the span by a
  // rounding error.
  for (double t = 0; t <= span_s * (1 + 1e-9); t += tick) area.vline(cr, px(t));
  // Stroking uses the colour set at that moment, so the grid has to be stroked before the zero
  // line's colour is chosen.
  cairo_stroke(cr);
  set(cr, pal.zero);
  area.hline(cr, py(0));
  cairo_stroke(cr);

  set(cr, pal.ink);
  frame(cr, area);
  cairo_set_font_size(cr, 13);
  // Volts at each division: channel A (or the only one) on the left, B on the right.
  for (std::size_t k = 0; k < a.traces.size() && k < 2; ++k) {
    const Trace& t = a.traces[k];
    // From microvolts to volts: at 500'000 per division the labels run from -2.5 to 2.5.
    const double div_v = static_cast<double>(vdiv_row(t.vdiv).per_div_uv) * 1e-6;
    set(cr, a.traces.size() == 1 ? pal.ink : channel_colour(t.channel));
    for (int d = -5; d <= 5; ++d) {
      text_at(cr, number(d * div_v), k == 0 ? x0 - 8 : x1 + 8, py(d), k == 0 ? 1 : 0, 0.5);
    }
  }
  set(cr, pal.ink);
  if (!view.division_grid) {
    for (double t = 0; t <= span_s * (1 + 1e-9); t += tick) {
      text_at(cr, number(t / unit.scale), px(t), y1 + 8, 0.5, 0);
    }
    cairo_set_font_size(cr, 15);
    text_at(cr, std::string("time (") + unit.name + ")", (x0 + x1) / 2, y + h - 12, 0.5, 1);
  } else {
    cairo_set_font_size(cr, 15);
    text_at(cr, time_text(trow.sample_ns * kSamplesPerDiv) + "/div", (x0 + x1) / 2, y1 + 10, 0.5,
            0);
  }
  y_title(cr, x, area, "voltage (V)");
  cairo_set_font_size(cr, 16);
  text_at(cr, view.title, x0, y + kTop / 2, 0, 0.5);
  cairo_set_font_size(cr, 13);
  std::string scales;
  for (const Trace& t : a.traces) {
    scales += std::string(1, channel_letter(t.channel)) + " " + vdiv_row(t.vdiv).label + "   ";
  }
  scales += std::string(trow.label) + " (" + time_text(trow.sample_ns) + " per sample)";
  text_at(cr, scales, x1, y + kTop / 2, 1, 0.5);

  // The clip comes after the labels, since those lie outside the area and would be cut away.
  cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
  cairo_clip(cr);
  cairo_set_line_width(cr, 1.5);
  for (const Trace& t : a.traces) {
    set(cr, channel_colour(t.channel));
    polyline(cr, t.rows.size(), [&](std::size_t i) {
      return std::pair{px(static_cast<double>(t.rows[i].time_ns) * 1e-9),
                       py(static_cast<double>(t.rows[i].sample) / kSamplesPerDiv)};
    });
    // A lone sample becomes a level line as long as the area is wide; its bare starting point
    // would leave no mark.
    if (t.rows.size() == 1) cairo_rel_line_to(cr, x1 - x0, 0);
    cairo_stroke(cr);
  }
  // Undoes the save in begin_panel, and with it the clip, font and line width.
  cairo_restore(cr);
}

void draw_spectrum(cairo_t* cr, double x, double y, double w, double h,
                   const std::vector<SpectrumTrace>& traces, const std::string& title, bool dark) {
  const Palette pal = palette(dark);
  // Starting values for when the traces give nothing larger; max_hz of at least 1 also keeps px
  // from dividing by zero.
  double top = -200, max_hz = 1;
  for (const SpectrumTrace& s : traces) {
    for (double d : s.spectrum.dbv) top = std::max(top, d);
    max_hz = std::max(max_hz, s.spectrum.bin_hz * static_cast<double>(s.spectrum.dbv.size() - 1));
  }
  // Leaves 10 to 20 dB of room above the highest value: -13.2 rounds up to -10 and gives a top of
  // 0, so the axis runs from -100 to 0.
  top = std::ceil(top / 10) * 10 + 10;
  const double bottom = top - 100;
  const Area area = begin_panel(cr, x, y, w, h, pal.back);
  const auto [x0, x1, y0, y1] = area;
  auto px = [&](double f) { return x0 + (x1 - x0) * f / max_hz; };
  auto py = [&](double d) {
    // Levels below the 100 dB range run along the bottom edge instead of leaving the area.
    return y1 - (y1 - y0) * (std::clamp(d, bottom, top) - bottom) / (top - bottom);
  };
  set(cr, pal.grid);
  for (double d = bottom; d <= top; d += 10) area.hline(cr, py(d));
  const double f_scale = max_hz >= 2e6 ? 1e6 : max_hz >= 2e3 ? 1e3 : 1;
  const char* f_unit = f_scale == 1e6 ? "MHz" : f_scale == 1e3 ? "kHz" : "Hz";
  // The step is rounded in the displayed unit, then turned back into hertz: 12.5 MHz gives 1.25
  // raw and a line every 2 MHz.
  const double tick = nice_step(max_hz / f_scale, 10) * f_scale;
  for (double f = 0; f <= max_hz * (1 + 1e-9); f += tick) area.vline(cr, px(f));
  cairo_stroke(cr);
  set(cr, pal.ink);
  frame(cr, area);
  cairo_set_font_size(cr, 13);
  for (double d = bottom; d <= top; d += 20) text_at(cr, number(d), x0 - 8, py(d), 1, 0.5);
  for (double f = 0; f <= max_hz * (1 + 1e-9); f += tick)
    text_at(cr, number(f / f_scale), px(f), y1 + 8, 0.5, 0);
  cairo_set_font_size(cr, 15);
  text_at(cr, std::string("frequency (") + f_unit + ")", (x0 + x1) / 2, y + h - 12, 0.5, 1);
  y_title(cr, x, area, "dBV");
  cairo_set_font_size(cr, 16);
  text_at(cr, title, x0, y + kTop / 2, 0, 0.5);

  cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
  cairo_clip(cr);
  cairo_set_line_width(cr, 1.2);
  for (const SpectrumTrace& s : traces) {
    set(cr, channel_colour(s.channel));
    polyline(cr, s.spectrum.dbv.size(), [&](std::size_t k) {
      return std::pair{px(s.spectrum.bin_hz * static_cast<double>(k)), py(s.spectrum.dbv[k])};
    });
    cairo_stroke(cr);
    cairo_set_font_size(cr, 12);
    // Each label starts just right of and above its peak. The clip still holds, so text reaching
    // past the area is cut off.
    for (const Peak& p : s.peaks) {
      char b[64];
      std::snprintf(b, sizeof b, "%.4g %s %.1f dBV", p.frequency_hz / f_scale, f_unit, p.dbv);
      text_at(cr, b, px(p.frequency_hz) + 4, py(p.dbv) - 4, 0, 1);
    }
  }
  cairo_restore(cr);
}

std::string surface_png(cairo_surface_t* surface) {
  std::string png;
  // Finishes pending drawing before the pixels are read.
  cairo_surface_flush(surface);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_write_to_png_stream(surface, append_png, &png) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("cannot draw the plot: " +
                             std::string(cairo_status_to_string(cairo_surface_status(surface))));
  }
  return png;
}

std::string plot_png(const Acquisition& a, const std::string& title) {
  Canvas c(kPlotWidth, kPlotHeight);
  // Round time steps instead of scope divisions, on the light palette.
  draw_traces(c.cr.get(), 0, 0, kPlotWidth, kPlotHeight, a, TraceView{title, false, false});
  return surface_png(c.surface.get());
}

std::string spectrum_png(const std::vector<SpectrumTrace>& traces, const std::string& title) {
  Canvas c(kPlotWidth, kPlotHeight);
  draw_spectrum(c.cr.get(), 0, 0, kPlotWidth, kPlotHeight, traces, title, false);
  return surface_png(c.surface.get());
}

void release_plot_caches() {
  // Cairo goes first, because its cached fonts still hold fontconfig objects.
  cairo_debug_reset_static_data();
  FcFini();
}

}  // namespace zelvik3::pc
