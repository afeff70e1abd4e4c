#include "analysis.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>

namespace zelvik3::pc {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rising and falling crossings of the middle level with 10 % hysteresis, at
// sub-sample positions.
struct Crossings {
  std::vector<double> rising, falling;
};

Crossings crossings(std::span<const double> v, double lo, double hi) {
  Crossings c;
  const double mid = (lo + hi) / 2, band = (hi - lo) * 0.1;
  int state = 0;  // -1 below the band, +1 above
  for (std::size_t i = 0; i < v.size(); ++i) {
    const int now = v[i] > mid + band ? 1 : v[i] < mid - band ? -1 : 0;
    if (now == 0) continue;
    if (state != 0 && now != state) {
      // The last sample on the other side of the middle before i.
      std::size_t j = i;
      while (j > 0 && (now > 0 ? v[j - 1] > mid : v[j - 1] < mid)) --j;
      double at = static_cast<double>(j);
      if (j > 0 && v[j] != v[j - 1]) at = (j - 1) + (mid - v[j - 1]) / (v[j] - v[j - 1]);
      (now > 0 ? c.rising : c.falling).push_back(at);
    }
    state = now;
  }
  return c;
}

// The edge through `at` from the 10 % to the 90 % level, in samples.
double edge_time(std::span<const double> v, double at, double lo, double hi, bool rising) {
  const double l10 = lo + (hi - lo) * 0.1, l90 = lo + (hi - lo) * 0.9;
  auto cross = [&](double level, int dir) -> double {
    // From the middle crossing walk in `dir` until the level is passed.
    long i = static_cast<long>(at);
    const long n = static_cast<long>(v.size());
    auto beyond = [&](double x) { return (rising == (dir > 0)) ? x >= level : x <= level; };
    while (i >= 0 && i < n && !beyond(v[static_cast<std::size_t>(i)])) i += dir;
    if (i < 0 || i >= n) return kNaN;
    const long k = i - dir;
    if (k < 0 || k >= n) return static_cast<double>(i);
    const double a = v[static_cast<std::size_t>(k)], b = v[static_cast<std::size_t>(i)];
    return b == a ? i : k + dir * (level - a) / (b - a);
  };
  const double t_hi = cross(rising ? l90 : l10, 1), t_lo = cross(rising ? l10 : l90, -1);
  return t_hi - t_lo;
}

double window_value(Window w, std::size_t i, std::size_t n) {
  const double x = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
  switch (w) {
    case Window::hann:
      return 0.5 - 0.5 * std::cos(x);
    case Window::flat_top:
      return 0.21557895 - 0.41663158 * std::cos(x) + 0.277263158 * std::cos(2 * x) -
             0.083578947 * std::cos(3 * x) + 0.006947368 * std::cos(4 * x);
    case Window::rectangular:
      break;
  }
  return 1;
}

// |X_k|^2 per bin 0..N/2 of the windowed, mean-free signal, with the
// window's sum and sum of squares that scale them.
struct PowerBins {
  std::vector<double> p;
  double sum_w = 0, sum_w2 = 0;
};

PowerBins power_bins(std::span<const double> volts, Window w) {
  const std::size_t n = volts.size();
  PowerBins out;
  std::vector<double> in(n);
  const double mean = std::accumulate(volts.begin(), volts.end(), 0.0) / static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double wi = window_value(w, i, n);
    out.sum_w += wi;
    out.sum_w2 += wi * wi;
    in[i] = (volts[i] - mean) * wi;
  }
  std::unique_ptr<fftw_complex, decltype(&fftw_free)> x(
      static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1))), fftw_free);
  fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.data(), x.get(), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  out.p.resize(n / 2 + 1);
  for (std::size_t k = 0; k < out.p.size(); ++k) {
    out.p[k] = x.get()[k][0] * x.get()[k][0] + x.get()[k][1] * x.get()[k][1];
  }
  return out;
}

double to_dbv(double vrms2) { return 10 * std::log10(std::max(vrms2, 1e-24)); }

}  // namespace

Measurements measure(std::span<const double> v, double sample_s) {
  Measurements m{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
  if (v.empty()) return m;
  const auto [lo_it, hi_it] = std::minmax_element(v.begin(), v.end());
  const double lo = *lo_it, hi = *hi_it;
  m.vmax = hi;
  m.vmin = lo;
  m.vpp = hi - lo;
  double sum = 0, sum2 = 0;
  for (double x : v) {
    sum += x;
    sum2 += x * x;
  }
  const double n = static_cast<double>(v.size());
  m.mean = sum / n;
  m.rms = std::sqrt(sum2 / n);
  if (hi == lo) return m;

  const Crossings c = crossings(v, lo, hi);
  // Whole periods between crossings of one kind, rising or falling, which
  // ever spans more: a period and a half of a sine holds two of one kind
  // wherever it starts. The whole capture where neither has two.
  const std::vector<double>& edges =
      c.falling.size() >= 2 &&
              (c.rising.size() < 2 ||
               c.falling.back() - c.falling.front() > c.rising.back() - c.rising.front())
          ? c.falling
          : c.rising;
  std::size_t from = 0, to = v.size();
  if (edges.size() >= 2) {
    m.period_s =
        (edges.back() - edges.front()) / static_cast<double>(edges.size() - 1) * sample_s;
    m.frequency_hz = 1 / m.period_s;
    from = static_cast<std::size_t>(std::ceil(edges.front()));
    to = static_cast<std::size_t>(std::ceil(edges.back()));
  }
  const double mid = (lo + hi) / 2;
  std::size_t above = 0, below = 0;
  for (std::size_t i = from; i < to; ++i) {
    above += v[i] > mid;
    below += v[i] < mid;
  }
  if (above + below > 0)
    m.duty_percent = 100.0 * static_cast<double>(above) / static_cast<double>(above + below);

  auto mean_edge = [&](const std::vector<double>& at, bool rising) {
    double total = 0;
    int count = 0;
    for (double a : at) {
      const double t = edge_time(v, a, lo, hi, rising);
      if (!std::isnan(t)) {
        total += t;
        ++count;
      }
    }
    return count == 0 ? kNaN : total / count * sample_s;
  };
  m.rise_s = mean_edge(c.rising, true);
  m.fall_s = mean_edge(c.falling, false);
  return m;
}

std::string window_name(Window w) {
  switch (w) {
    case Window::hann:
      return "hann";
    case Window::flat_top:
      return "flat-top";
    case Window::rectangular:
      break;
  }
  return "rectangular";
}

namespace {

Spectrum spectrum_of(const PowerBins& b, double bin_hz) {
  // A sine of RMS value V shows as the sum of its bins' 2|X|^2 / (N sum w^2)
  // = V^2; each bin on its own is scaled so that a sine on a bin centre
  // reads its own RMS value.
  Spectrum s;
  s.bin_hz = bin_hz;
  s.dbv.resize(b.p.size());
  for (std::size_t k = 0; k < b.p.size(); ++k) s.dbv[k] = to_dbv(2 * b.p[k] / (b.sum_w * b.sum_w));
  return s;
}

std::vector<Peak> peaks_of(const PowerBins& b, std::size_t n, double bin_hz, Window w,
                           std::size_t most) {
  std::vector<Peak> peaks;
  const std::vector<double>& p = b.p;
  // The main lobe of the widest window (flat-top) spans five bins each side.
  const std::size_t half = w == Window::flat_top ? 5 : w == Window::hann ? 2 : 1;
  // Local maxima, largest first (the Nyquist bin too: a period of two
  // samples); those more than 60 dB under the largest bin are noise (a
  // signal whose power sits in bins no maximum holds would else raise the
  // rounding floor to peaks), and a maximum inside a chosen peak's lobe is
  // part of it.
  std::vector<std::size_t> cand;
  for (std::size_t k = 1; k < p.size(); ++k) {
    if (p[k] > p[k - 1] && (k + 1 == p.size() || p[k] >= p[k + 1])) cand.push_back(k);
  }
  std::sort(cand.begin(), cand.end(), [&](std::size_t x, std::size_t y) { return p[x] > p[y]; });
  const double top = p.size() > 1 ? *std::max_element(p.begin() + 1, p.end()) : 0;
  std::vector<std::size_t> taken;
  for (std::size_t k : cand) {
    if (taken.size() >= most || p[k] < top * 1e-6) break;
    bool inside = false;
    for (std::size_t t : taken) inside |= (k > t ? k - t : t - k) <= 2 * half;
    if (inside) continue;
    taken.push_back(k);
    const std::size_t lo = k > half ? k - half : 1, hi = std::min(p.size() - 1, k + half);
    double power = 0, moment = 0;
    for (std::size_t j = lo; j <= hi; ++j) {
      power += p[j];
      moment += p[j] * static_cast<double>(j);
    }
    peaks.push_back(
        {moment / power * bin_hz, to_dbv(2 * power / (static_cast<double>(n) * b.sum_w2))});
  }
  return peaks;
}

double bin_hz_of(std::size_t n, double sample_s) { return 1 / (static_cast<double>(n) * sample_s); }

}  // namespace

Spectrum spectrum(std::span<const double> volts, double sample_s, Window w) {
  if (volts.size() < 2) return {};
  return spectrum_of(power_bins(volts, w), bin_hz_of(volts.size(), sample_s));
}

std::vector<Peak> find_peaks(std::span<const double> volts, double sample_s, Window w,
                             std::size_t most) {
  if (volts.size() < 8) return {};
  return peaks_of(power_bins(volts, w), volts.size(), bin_hz_of(volts.size(), sample_s), w, most);
}

SpectrumAndPeaks spectrum_and_peaks(std::span<const double> volts, double sample_s, Window w,
                                    std::size_t most) {
  if (volts.size() < 2) return {};
  const PowerBins b = power_bins(volts, w);
  const double bin_hz = bin_hz_of(volts.size(), sample_s);
  SpectrumAndPeaks out{spectrum_of(b, bin_hz), {}};
  if (volts.size() >= 8) out.peaks = peaks_of(b, volts.size(), bin_hz, w, most);
  return out;
}

}  // namespace zelvik3::pc
