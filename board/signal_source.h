// A signal generator feeding one analog input: sine, square, triangle, DC or
// noise, with frequency, peak-to-peak amplitude and offset, as a function of
// virtual time.
//
// - sine: offset + vpp/2 * sin(2 pi f t).
// - square: offset + vpp/2 for the first half of each period, offset - vpp/2
//   for the second.
// - triangle: offset - vpp/2 at the start of each period, rising linearly to
//   offset + vpp/2 at its middle and falling back.
// - dc: the offset alone, as a generator in DC mode (vpp and f unused).
// - noise: uniform within offset +- vpp/2, a new value every 1/f (every 10 ns
//   when f is 0). The values come from a hash of the seed, the source's own
//   salt and the step number, so a run repeats exactly whatever order the
//   values are asked in, and the two channels differ.
// Time 0 is the board's power-up. The default is dc at 0 V: a grounded input.
#pragma once
#include <cstdint>

#include "board/clock.h"

namespace board {

enum class Wave : uint8_t { Sine, Square, Triangle, Dc, Noise };

class SignalSource {
 public:
  explicit SignalSource(uint64_t salt = 0) : salt_(salt) {}

  void set(Wave wave, double freq_hz, double vpp, double offset);
  void set_seed(uint64_t seed) { seed_ = seed; }

  Wave wave() const { return wave_; }
  double freq_hz() const { return freq_; }
  double vpp() const { return vpp_; }
  double offset() const { return offset_; }

  // Volts at time t.
  double value(Time t) const;
  // Lowest and highest volts over [t0, t1].
  struct Range {
    double lo, hi;
  };
  Range range(Time t0, Time t1) const;
  // The DC component, which an AC-coupled input does not pass.
  double mean() const { return offset_; }

 private:
  double noise_at(uint64_t step) const;
  uint64_t noise_step(Time t) const;
  uint64_t salt_;
  uint64_t seed_ = 0;
  Wave wave_ = Wave::Dc;
  double freq_ = 0, vpp_ = 0, offset_ = 0;
};

}  // namespace board
