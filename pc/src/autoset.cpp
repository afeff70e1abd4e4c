/*
 * Finds settings for a signal of unknown size and period by capturing, judging and sending again.
 * autoset() first fits the V/div at a fixed time base, then tries ever slower rows until a trace
 * shows a usable period, sends the time base that suits it and fits the V/div once more. Its
 * lambdas share one vdiv array, which gives every capture the rows in force, so a new row must be
 * stored as well as sent.
 */
#include "autoset.hpp"

#include <algorithm>
#include <cmath>

#include "acquisition.hpp"
#include "analysis.hpp"
#include "scales.hpp"

namespace zelvik3::pc {
namespace {

constexpr std::uint32_t kProbeSamples = 1000;
// Where the amplitude is judged: 1 us a sample, a millisecond in all.
constexpr int kProbeTimeBase = 6;
// Rows ten times apart, fastest first: the first that shows a few periods,
// well sampled, gives the period before any slower one could alias.
constexpr int kSearchRows[] = {0, 3, 6, 9, 12, 15};

bool clipped(const Trace& t) {
  return std::any_of(t.rows.begin(), t.rows.end(),
                     [](const SampleRow& r) { return r.raw == 0 || r.raw == 255; });
}

double peak_of(const Trace& t) {
  double peak = 0;
  for (double v : t.volts()) peak = std::max(peak, std::fabs(v));
  return peak;
}

}  // namespace

// Takes the first row that fits, which relies on the rows growing in size. Four divisions of 10 mV
// hold 40 mV, so a peak of 0.03 V gives row 0; a peak too large for every row gets the last one.
int vdiv_for_peak(double peak_volts) {
  for (int i = 0; i < kVdivRows; ++i) {
    if (peak_volts <= 4 * static_cast<double>(vdiv_row(i).per_div_uv) * 1e-6) return i;
  }
  return kVdivRows - 1;
}

int time_base_for_period(double period_s) {
  int best = 0;
  double best_err = 1e300;
  for (int i = 0; i < kTimeBaseRows; ++i) {
    const double shown = kScreenSamples * static_cast<double>(time_base_row(i).sample_ns) * 1e-9;
    // The logarithm weighs twice too long and twice too short alike. 388 samples of 1 us show 1.94
    // periods of 200 us, an error of |ln 0.97|, about 0.03.
    const double err = std::fabs(std::log(shown / period_s / 2));
    if (err < best_err) {
      best_err = err;
      best = i;
    }
  }
  return best;
}

AutosetResult autoset(const Session& s, ScopeLink& link, const std::vector<int>& channels,
                      std::chrono::milliseconds capture_timeout) {
  AutosetResult r;
  std::optional<int> vdiv[2];
  auto set_vdiv = [&](int ch, int row) {
    vdiv[ch] = row;
    send_vdiv(s, link, ch == 0 ? vdiv[0] : std::nullopt, ch == 1 ? vdiv[1] : std::nullopt);
  };
  auto grab = [&](int tb) {
    return acquire(link, channels, kProbeSamples, vdiv, tb, capture_timeout, {});
  };
  // Fit the amplitude: start coarse, step up while clipped, then take the
  // row that holds the peak.
  for (int ch : channels) set_vdiv(ch, 8);
  send_time_base(s, link, kProbeTimeBase);
  auto fit_amplitude = [&](int tb, int passes) {
    for (int pass = 0; pass < passes; ++pass) {
      const Acquisition a = grab(tb);
      bool changed = false;
      for (const Trace& t : a.traces) {
        // A clipped trace hides its true peak, so climb two rows and look again: 8, 10, then 11,
        // where the limit holds it.
        int want = clipped(t) ? std::min(kVdivRows - 1, t.vdiv + 2) : vdiv_for_peak(peak_of(t));
        if (want != t.vdiv) {
          set_vdiv(t.channel, want);
          changed = true;
        }
      }
      if (!changed) return;
    }
  };
  fit_amplitude(kProbeTimeBase, 4);

  for (int row : kSearchRows) {
    send_time_base(s, link, row);
    const Acquisition a = grab(row);
    for (const Trace& t : a.traces) {
      const Measurements m = measure(t.volts(), a.sample_s());
      if (std::isnan(m.period_s)) continue;
      const double periods = kProbeSamples * a.sample_s() / m.period_s;
      const double per_period = m.period_s / a.sample_s();
      // With 1000 samples this accepts periods of 8 to 333 samples, a span wide enough for rows
      // ten times apart to overlap.
      if (periods >= 3 && per_period >= 8) {
        r.frequency_hz = m.frequency_hz;
        r.timed_by = t.channel;
        break;
      }
    }
    if (r.frequency_hz) break;
  }
  r.time_base = r.frequency_hz ? time_base_for_period(1 / *r.frequency_hz) : kProbeTimeBase;
  send_time_base(s, link, r.time_base);
  fit_amplitude(r.time_base, 2);
  r.vdiv[0] = vdiv[0];
  r.vdiv[1] = vdiv[1];
  return r;
}

}  // namespace zelvik3::pc
