#include "plot.hpp"

#include <algorithm>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "scales.hpp"

namespace zelvik3::pc {
namespace {

constexpr double kLeft = 90, kRight = 30, kTop = 50, kBottom = 70;
// The converter's whole range: samples -129 .. 126, a little over five
// divisions either side of zero.
constexpr int kMinSample = -129, kMaxSample = 126;

struct Unit {
  const char* name;
  double scale;  // seconds per unit
};

Unit time_unit(double span_s) {
  if (span_s < 2e-6) return {"ns", 1e-9};
  if (span_s < 2e-3) return {"\xC2\xB5s", 1e-6};
  if (span_s < 2) return {"ms", 1e-3};
  return {"s", 1};
}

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
  if (std::fabs(v) < 1e-12) v = 0;
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

void text_at(cairo_t* cr, const std::string& s, double x, double y, double align_x,
             double align_y) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  cairo_move_to(cr, x - e.width * align_x - e.x_bearing, y - e.height * align_y - e.y_bearing);
  cairo_show_text(cr, s.c_str());
}

std::string sample_period_text(std::int64_t ns) {
  if (ns < 1'000) return format_scaled(ns, 0) + " ns";
  if (ns < 1'000'000) return format_scaled(ns, 3) + " \xC2\xB5s";
  if (ns < 1'000'000'000) return format_scaled(ns, 6) + " ms";
  return format_scaled(ns, 9) + " s";
}

cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string plot_png(std::span<const SampleRow> rows, const PlotInfo& info) {
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPlotWidth, kPlotHeight),
      cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> ctx(cairo_create(surface.get()),
                                                         cairo_destroy);
  cairo_t* cr = ctx.get();

  const VdivRow& vrow = vdiv_row(info.vdiv_index);
  const TimeBaseRow& trow = time_base_row(info.time_base_index);
  const double x0 = kLeft, x1 = kPlotWidth - kRight, y0 = kTop, y1 = kPlotHeight - kBottom;
  const double step_v = static_cast<double>(vrow.step_uv) * 1e-6;
  const double v_min = kMinSample * step_v, v_max = kMaxSample * step_v;
  const double sample_s = static_cast<double>(trow.sample_ns) * 1e-9;
  const double span_s = std::max<double>(1, static_cast<double>(rows.size()) - 1) * sample_s;
  auto px = [&](double t) { return x0 + (x1 - x0) * t / span_s; };
  auto py = [&](double v) { return y1 - (y1 - y0) * (v - v_min) / (v_max - v_min); };

  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

  // Grid: one line per division on the voltage axis, nice steps in time.
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
  const double div_v = static_cast<double>(vrow.per_div_uv) * 1e-6;
  for (int d = -5; d <= 5; ++d) {
    double y = std::round(py(d * div_v)) + 0.5;
    cairo_move_to(cr, x0, y);
    cairo_line_to(cr, x1, y);
  }
  const Unit unit = time_unit(span_s);
  const double tick = nice_step(span_s / unit.scale, 10) * unit.scale;
  for (double t = 0; t <= span_s * (1 + 1e-9); t += tick) {
    double x = std::round(px(t)) + 0.5;
    cairo_move_to(cr, x, y0);
    cairo_line_to(cr, x, y1);
  }
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
  cairo_move_to(cr, x0, std::round(py(0)) + 0.5);
  cairo_line_to(cr, x1, std::round(py(0)) + 0.5);
  cairo_stroke(cr);

  // Frame and tick labels.
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_rectangle(cr, x0 + 0.5, y0 + 0.5, x1 - x0 - 1, y1 - y0 - 1);
  cairo_stroke(cr);
  cairo_set_font_size(cr, 13);
  for (int d = -5; d <= 5; ++d) {
    text_at(cr, number(d * div_v), x0 - 8, py(d * div_v), 1, 0.5);
  }
  for (double t = 0; t <= span_s * (1 + 1e-9); t += tick) {
    text_at(cr, number(t / unit.scale), px(t), y1 + 8, 0.5, 0);
  }

  // Axis titles and the heading.
  cairo_set_font_size(cr, 15);
  text_at(cr, std::string("time (") + unit.name + ")", (x0 + x1) / 2, kPlotHeight - 12, 0.5, 1);
  cairo_save(cr);
  cairo_translate(cr, 22, (y0 + y1) / 2);
  cairo_rotate(cr, -M_PI / 2);
  text_at(cr, "voltage (V)", 0, 0, 0.5, 0.5);
  cairo_restore(cr);
  cairo_set_font_size(cr, 16);
  text_at(cr, info.title, x0, kTop / 2, 0, 0.5);
  cairo_set_font_size(cr, 13);
  text_at(cr,
          std::string(vrow.label) + "   " + trow.label + " (" + sample_period_text(trow.sample_ns) +
              " per sample)",
          x1, kTop / 2, 1, 0.5);

  // The trace.
  cairo_save(cr);
  cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
  cairo_clip(cr);
  cairo_set_source_rgb(cr, 0.0, 0.35, 0.8);
  cairo_set_line_width(cr, 1.5);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    double x = px(static_cast<double>(rows[i].time_ns) * 1e-9);
    double y = py(static_cast<double>(rows[i].microvolts) * 1e-6);
    if (i == 0) {
      cairo_move_to(cr, x, y);
    } else {
      cairo_line_to(cr, x, y);
    }
  }
  if (rows.size() == 1) cairo_rel_line_to(cr, x1 - x0, 0);
  cairo_stroke(cr);
  cairo_restore(cr);

  std::string png;
  cairo_surface_flush(surface.get());
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_write_to_png_stream(surface.get(), append_png, &png) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("cannot draw the plot: " +
                             std::string(cairo_status_to_string(cairo_status(cr))));
  }
  return png;
}

void release_plot_caches() {
  cairo_debug_reset_static_data();
  FcFini();
}

}  // namespace zelvik3::pc
