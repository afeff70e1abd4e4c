/*
 * Computes a generator's voltage purely from the time asked for, with no state carried between
 * calls, so times may be asked in any order. value() gives one instant; range() starts from the
 * values at both ends and widens them where a peak, edge or noise step lies between.
 */
#include "board/signal_source.h"

#include <algorithm>
#include <cmath>

namespace board {

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr Time kConverterTick = 18;  // 10 ns

// Scrambles all 64 bits, so consecutive step numbers give unrelated-looking values; the arithmetic
// wraps modulo 2^64.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Whole and fractional cycles at time t; exact at whole steps of a round frequency.
double cycles(double f, Time t) {
  return f * static_cast<double>(t) / static_cast<double>(kUnitsPerSecond);
}

// Does [c0, c1] (in cycles) hold a point of phase `at` (0..1)?
bool holds_phase(double c0, double c1, double at) {
  // Looks for a whole n with c0 <= n + at <= c1. For 1.1 to 1.3 and at 0.25, floor(1.05) = 1 and
  // ceil(0.85) = 1, so yes; ending at 1.2 gives 0 and 1, so no.
  return std::floor(c1 - at) >= std::ceil(c0 - at);
}
}  // namespace

void SignalSource::set(Wave wave, double freq_hz, double vpp, double offset) {
  wave_ = wave;
  freq_ = freq_hz < 0 ? 0 : freq_hz;
  // A swing kept at zero or above keeps lo <= hi in range().
  vpp_ = vpp < 0 ? -vpp : vpp;
  offset_ = offset;
}

uint64_t SignalSource::noise_step(Time t) const {
  if (freq_ <= 0) return t / kConverterTick;
  return static_cast<uint64_t>(std::floor(cycles(freq_, t)));
}

double SignalSource::noise_at(uint64_t step) const {
  const uint64_t h = mix(mix(seed_ ^ mix(salt_)) ^ step);
  // The top 53 bits fit a double exactly, and the factor is 2^-53.
  const double u = static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0);  // [0, 1)
  return offset_ + vpp_ * (u - 0.5);
}

double SignalSource::value(Time t) const {
  const double a = vpp_ / 2;
  switch (wave_) {
    case Wave::Sine:
      return offset_ + a * std::sin(kTwoPi * cycles(freq_, t));
    case Wave::Square: {
      const double c = cycles(freq_, t);
      return c - std::floor(c) < 0.5 ? offset_ + a : offset_ - a;
    }
    case Wave::Triangle: {
      const double c = cycles(freq_, t);
      const double ph = c - std::floor(c);
      return offset_ - a + 4 * a * (ph < 0.5 ? ph : 1 - ph);
    }
    case Wave::Dc:
      return offset_;
    case Wave::Noise:
      return noise_at(noise_step(t));
  }
  return offset_;
}

SignalSource::Range SignalSource::range(Time t0, Time t1) const {
  if (t1 < t0) std::swap(t0, t1);
  const double v0 = value(t0), v1 = value(t1);
  Range r{std::min(v0, v1), std::max(v0, v1)};
  const double a = vpp_ / 2;
  const double c0 = cycles(freq_, t0), c1 = cycles(freq_, t1);
  switch (wave_) {
    case Wave::Sine:
      if (holds_phase(c0, c1, 0.25)) r.hi = offset_ + a;
      if (holds_phase(c0, c1, 0.75)) r.lo = offset_ - a;
      break;
    case Wave::Square:
      // An edge inside the interval shows both levels.
      if (std::floor(2 * c1) > std::floor(2 * c0)) r = {offset_ - a, offset_ + a};
      break;
    case Wave::Triangle:
      if (holds_phase(c0, c1, 0.5)) r.hi = offset_ + a;
      if (holds_phase(c0, c1, 0.0)) r.lo = offset_ - a;
      break;
    case Wave::Dc:
      break;
    case Wave::Noise: {
      const uint64_t s0 = noise_step(t0), s1 = noise_step(t1);
      // Long intervals are sampled at 4096 evenly spread steps.
      const uint64_t n = s1 - s0 + 1;
      const uint64_t stride = n > 4096 ? n / 4096 : 1;
      // The stride rounds down: 10000 steps give stride 2 and 5000 samples. The last step may be
      // jumped over, but r already holds the values at both ends.
      for (uint64_t s = s0; s <= s1; s += stride) {
        const double v = noise_at(s);
        r.lo = std::min(r.lo, v);
        r.hi = std::max(r.hi, v);
      }
      break;
    }
  }
  return r;
}

}  // namespace board
