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
  // Fit the amplitude: start coarse, step up while clipped, then take the
  // row that holds the peak.
  for (int ch : channels) set_vdiv(ch, 8);
  send_time_base(s, link, kProbeTimeBase);
  auto fit_amplitude = [&](const std::vector<int>& chans, int tb, int passes) {
    for (int pass = 0; pass < passes; ++pass) {
      const Acquisition a = acquire(link, chans, kProbeSamples, vdiv, tb, capture_timeout, {});
      bool changed = false;
      for (const Trace& t : a.traces) {
        int want = clipped(t) ? std::min(kVdivRows - 1, t.vdiv + 2) : vdiv_for_peak(peak_of(t));
        if (want != t.vdiv) {
          set_vdiv(t.channel, want);
          changed = true;
        }
      }
      if (!changed) return;
    }
  };
  fit_amplitude(channels, kProbeTimeBase, 4);

  // Each channel's own period: the first row that shows it well. The
  // fastest signal, found first, sets the time base.
  std::optional<double> period[2];
  int own_row[2] = {-1, -1};
  for (int row : kSearchRows) {
    std::vector<int> open;
    for (int ch : channels)
      if (!period[ch]) open.push_back(ch);
    if (open.empty()) break;
    send_time_base(s, link, row);
    const Acquisition a = acquire(link, open, kProbeSamples, vdiv, row, capture_timeout, {});
    for (const Trace& t : a.traces) {
      const Measurements m = measure(t.volts(), a.sample_s());
      if (std::isnan(m.period_s)) continue;
      const double periods = kProbeSamples * a.sample_s() / m.period_s;
      const double per_period = m.period_s / a.sample_s();
      if (periods >= 3 && per_period >= 8) {
        period[t.channel] = m.period_s;
        own_row[t.channel] = row;
        if (!r.frequency_hz) {
          r.frequency_hz = m.frequency_hz;
          r.timed_by = t.channel;
        }
      }
    }
  }
  r.time_base = r.frequency_hz ? time_base_for_period(1 / *r.frequency_hz) : kProbeTimeBase;
  // The V/div of a channel is judged over whole periods of its own signal:
  // a slower one than the time base shows gets a capture at its own row
  // first (judged over a fragment, 50 Hz beside 5 kHz got 2 V/div and
  // reached 4.5 divisions).
  const double final_span =
      kProbeSamples * static_cast<double>(time_base_row(r.time_base).sample_ns) * 1e-9;
  std::vector<int> at_final;
  for (int ch : channels) {
    if (period[ch] && *period[ch] > final_span) {
      send_time_base(s, link, own_row[ch]);
      fit_amplitude({ch}, own_row[ch], 2);
    } else {
      at_final.push_back(ch);
    }
  }
  send_time_base(s, link, r.time_base);
  if (!at_final.empty()) fit_amplitude(at_final, r.time_base, 2);
  r.vdiv[0] = vdiv[0];
  r.vdiv[1] = vdiv[1];
  return r;
}

}  // namespace zelvik3::pc
