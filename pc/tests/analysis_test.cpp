#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "analysis.hpp"
#include "autoset.hpp"
#include "progress.hpp"
#include "scales.hpp"

namespace zelvik3::pc {
namespace {

// Takes n samples at 0, dt and so on up to (n - 1) * dt.
std::vector<double> wave(std::size_t n, double dt, const std::function<double(double)>& f) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = f(static_cast<double>(i) * dt);
  return v;
}

// Level of a sine in dB relative to 1 V RMS: a peak of 1 V gives -3.01 dBV, 1.5 V gives 0.51 dBV.
double dbv_of_amplitude(double peak) { return 20 * std::log10(peak / std::sqrt(2)); }

// Off a bin centre, sweeping the frequency across one bin: the peak lies
// within a bin and its level within 0.5 dB, for every window.
TEST(Spectrum, APeakLandsWithinABinAndHalfADecibelAnywhereInTheBin) {
  const std::size_t n = 4096;
  // 1 / (4096 * 10 us) is about 24.4 Hz. The loop below moves the sine through this width in eight
  // steps.
  const double dt = 10e-6, bin = 1 / (n * dt);
  for (Window w : {Window::hann, Window::flat_top}) {
    for (double frac = 0; frac < 1; frac += 0.125) {
      const double f = 1000 + frac * bin;
      // The 0.3 V offset is there to show that the constant part is not reported as a peak.
      const auto v = wave(n, dt, [&](double t) { return 0.3 + 1.5 * std::sin(2 * M_PI * f * t); });
      const auto peaks = find_peaks(v, dt, w, 3);
      ASSERT_FALSE(peaks.empty());
      EXPECT_NEAR(peaks[0].frequency_hz, f, bin) << window_name(w) << " " << f;
      EXPECT_NEAR(peaks[0].dbv, dbv_of_amplitude(1.5), 0.5) << window_name(w) << " " << f;
      // A pure sine has no second peak worth naming.
      EXPECT_EQ(peaks.size(), 1u) << window_name(w) << " " << f << " " << peaks[1].frequency_hz;
    }
  }
  // The spectrum's own bins: flat-top reads the amplitude off the bin.
  const double f = 1000 + 0.5 * bin;
  const auto v = wave(n, dt, [&](double t) { return std::sin(2 * M_PI * f * t); });
  const auto s = spectrum(v, dt, Window::flat_top);
  EXPECT_NEAR(s.bin_hz, bin, 1e-9);
  // Half a bin off is the farthest a sine can be from a bin, and the flat-top window must still
  // read its level within 0.05 dB.
  EXPECT_NEAR(*std::max_element(s.dbv.begin(), s.dbv.end()), dbv_of_amplitude(1), 0.05);
  // fft and the live window take both from one transform: the same values.
  const auto both = spectrum_and_peaks(v, dt, Window::flat_top, 3);
  // Exact equality on purpose: a tolerance would hide a second, slightly different calculation.
  EXPECT_EQ(both.spectrum.dbv, s.dbv);
  const auto peaks = find_peaks(v, dt, Window::flat_top, 3);
  ASSERT_EQ(both.peaks.size(), peaks.size());
  EXPECT_EQ(both.peaks[0].frequency_hz, peaks[0].frequency_hz);
  EXPECT_EQ(both.peaks[0].dbv, peaks[0].dbv);
}

TEST(Spectrum, ASquaresOddHarmonicsInOrder) {
  const double dt = 10e-6;
  const auto v =
      wave(4096, dt, [](double t) { return std::sin(2 * M_PI * 1000 * t) >= 0 ? 1 : -1; });
  const auto p = find_peaks(v, dt, Window::hann, 3);
  ASSERT_EQ(p.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    // Odd harmonics at 1, 3 and 5 kHz with amplitudes 4 / (pi * n), so 1.273, 0.424 and 0.255 V.
    // The 25 Hz allowed is just over one bin.
    EXPECT_NEAR(p[k].frequency_hz, 1000 * (2 * k + 1), 25) << k;
    EXPECT_NEAR(p[k].dbv, dbv_of_amplitude(4 / M_PI / (2 * k + 1)), 0.5) << k;
  }
}

TEST(Measure, ValuesOfKnownSignals) {
  const double dt = 1e-6;  // 1000 samples a period of 1 kHz
  struct Case {
    const char* name;
    std::function<double(double)> f;
    double rms, duty, rise;
  };
  // Rise time runs from 10 % to 90 % of the swing. The triangle climbs for 0.5 ms, and 80 % of
  // that is 0.4 ms; the sine goes from -0.8 to 0.8 in about 0.295 ms.
  const double tri_rise = 0.4e-3, sine_rise = 2 * std::asin(0.8) / (2 * M_PI) * 1e-3;
  for (const Case& c : {
           Case{"sine", [](double t) { return std::sin(2 * M_PI * 1e3 * t); }, 1 / std::sqrt(2), 50,
                sine_rise},
           Case{"triangle",
                [](double t) {
                  const double ph = std::fmod(t * 1e3, 1.0);
                  return ph < 0.5 ? -1 + 4 * ph : 3 - 4 * ph;
                },
                1 / std::sqrt(3), 50, tri_rise},
           Case{"pulse 25 %", [](double t) { return std::fmod(t * 1e3, 1.0) < 0.25 ? 1 : -1; }, 1,
                25, 0},
       }) {
    const auto v = wave(5500, dt, c.f);  // 5.5 periods: not whole
    const Measurements m = measure(v, dt);
    EXPECT_NEAR(m.frequency_hz, 1000, 1) << c.name;
    EXPECT_NEAR(m.period_s, 1e-3, 1e-6) << c.name;
    EXPECT_NEAR(m.vpp, 2, 1e-3) << c.name;
    EXPECT_NEAR(m.vmax, 1, 1e-3) << c.name;
    EXPECT_NEAR(m.vmin, -1, 1e-3) << c.name;
    EXPECT_NEAR(m.rms, c.rms, 0.02) << c.name;
    EXPECT_NEAR(m.duty_percent, c.duty, 0.5) << c.name;
    // The pulse jumps between two samples, so its expected time is 0, with two sample steps of
    // slack.
    EXPECT_NEAR(m.rise_s, c.rise, 2 * dt) << c.name;
    EXPECT_NEAR(m.fall_s, c.rise, 2 * dt) << c.name;
  }
}

// A little more than a period and a half of a sine (view's capture after
// autoset holds about two) has two crossings of one kind wherever it starts.
TEST(Measure, APeriodAndAHalfGiveTheFrequencyAtAnyPhase) {
  const double dt = 1e-6;
  for (int eighth = 0; eighth < 8; ++eighth) {
    const double phase = eighth * M_PI / 4;
    const auto v = wave(1600, dt, [&](double t) { return std::sin(2 * M_PI * 1e3 * t + phase); });
    const Measurements m = measure(v, dt);
    EXPECT_NEAR(m.frequency_hz, 1000, 2) << "phase " << eighth << "/8 period";
    EXPECT_NEAR(m.duty_percent, 50, 1) << "phase " << eighth << "/8 period";
  }
}

TEST(Measure, WithoutAPeriodOnlyTheLevels) {
  // A flat line, just two samples, and a ramp from 0 to 0.99 V: none of them repeats, yet their
  // levels are still defined.
  for (const auto& v : {std::vector<double>(100, 0.5), std::vector<double>{0.0, 1.0},
                        wave(100, 1e-6, [](double t) { return t * 1e4; })}) {
    const Measurements m = measure(v, 1e-6);
    EXPECT_TRUE(std::isnan(m.frequency_hz) && std::isnan(m.period_s)) << v.size();
    EXPECT_FALSE(std::isnan(m.vpp) || std::isnan(m.mean) || std::isnan(m.rms));
  }
  EXPECT_TRUE(std::isnan(measure({}, 1e-6).vpp));
}

TEST(SiText, PrefixesFromGigaToNanoAndADashForNoValue) {
  struct Case {
    double v;
    const char* micro;
    const char* text;
  };
  // 999.96 would round to 1000 at four digits, so it has to move to the next prefix. Zero takes
  // the smallest one.
  for (const Case& c :
       {Case{1000, "u", "1.000 kHz"}, Case{-0.012, "u", "-12.00 mHz"},
        Case{295.3e-6, "u", "295.3 uHz"}, Case{295.3e-6, "\xC2\xB5", "295.3 \xC2\xB5Hz"},
        Case{2.5e9, "u", "2.500 GHz"}, Case{999.96, "u", "1.000 kHz"}, Case{0, "u", "0.000 nHz"},
        Case{NAN, "u", "-"}}) {
    EXPECT_EQ(si_text(c.v, "Hz", c.micro), c.text) << c.v;
  }
}

TEST(Autoset, ChoicesFromTheTables) {
  // The peak fits within four divisions of the chosen row, and not of the
  // next finer one.
  for (double peak : {0.003, 0.039, 0.041, 1.0, 1.08, 7.0, 150.0}) {
    const int row = vdiv_for_peak(peak);
    // 4e-6 is four divisions times microvolts to volts: a row of 10000 uV holds up to 0.04 V. The
    // end rows have no neighbour on one side, hence the conditions.
    if (row < kVdivRows - 1) EXPECT_LE(peak, 4e-6 * vdiv_row(row).per_div_uv) << peak;
    if (row > 0) EXPECT_GT(peak, 4e-6 * vdiv_row(row - 1).per_div_uv) << peak;
  }
  for (double f : {10.0, 1e3, 5e3, 1e5, 5e5}) {
    // Number of periods on the screen: samples times seconds per sample times the frequency.
    const double shown = kScreenSamples *
                         static_cast<double>(time_base_row(time_base_for_period(1 / f)).sample_ns) *
                         1e-9 * f;
    EXPECT_GE(shown, 1.2) << f;
    EXPECT_LE(shown, 3.5) << f;
  }
  // Faster than the fastest row can show: that row.
  EXPECT_EQ(time_base_for_period(1e-6), 0);
}

TEST(Progress, OnATerminalBytesRateAndTimeLeftInPlace) {
  std::ostringstream err;
  ProgressBar bar(err, 1, true);
  const auto t0 = ProgressBar::Clock::now();
  bar.update(0, 0, 200'000, t0);
  bar.update(0, 50'000, 200'000, t0 + std::chrono::milliseconds(500));
  // 50 kB in 0.5 s is 100 kB/s, which leaves 1.5 s for the other 150 kB. A quarter of the 30 cells
  // is 7.5, drawn as 7.
  EXPECT_NE(err.str().find("\r\033[Kcapturing [#######-----------------------] 25%  50.0 kB of "
                           "200.0 kB, 100.0 kB/s, 1.5 s left"),
            std::string::npos)
      << err.str();
  // Off a terminal a single capture shows nothing.
  std::ostringstream file;
  ProgressBar quiet(file, 1, false);
  quiet.update(0, 50'000, 200'000, t0);
  quiet.capture_done(1);
  quiet.finish();
  EXPECT_EQ(file.str(), "");
}

}  // namespace
}  // namespace zelvik3::pc
