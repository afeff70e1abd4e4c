// What a scope owner reads off a capture: the usual automatic measurements
// and the spectrum with its peaks.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace zelvik3::pc {

// Values without a meaning for the signal (no two rising crossings, no edge)
// are NaN.
struct Measurements {
  double frequency_hz, period_s;
  double vpp, vmax, vmin, mean, rms;  // volts; rms includes the mean, as the scope's panel
  double duty_percent;                // share of time above the middle level
  double rise_s, fall_s;              // 10 % to 90 % of the range, averaged over the edges
};

Measurements measure(std::span<const double> volts, double sample_s);

enum class Window { hann, flat_top, rectangular };
std::string window_name(Window w);

struct Spectrum {
  double bin_hz = 0;
  std::vector<double> dbv;  // per bin 0 .. N/2, the RMS volts of a sine there, in dB re 1 V
};

struct Peak {
  double frequency_hz;  // from the power-weighted centre of the peak's bins
  double dbv;           // the power in the peak's bins, whatever the window
};

// The mean is taken out first so that a DC offset does not hide low peaks.
Spectrum spectrum(std::span<const double> volts, double sample_s, Window w);
std::vector<Peak> find_peaks(std::span<const double> volts, double sample_s, Window w,
                             std::size_t most);

// Both from one transform, as the same calls above would give them.
struct SpectrumAndPeaks {
  Spectrum spectrum;
  std::vector<Peak> peaks;
};
SpectrumAndPeaks spectrum_and_peaks(std::span<const double> volts, double sample_s, Window w,
                                    std::size_t most);

}  // namespace zelvik3::pc
