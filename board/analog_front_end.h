// One channel's analog front end, from the input socket to the CPLD's raw
// converter byte: signal source, AC/DC coupling, input relay, 74HC4051
// attenuator, AD8129 amplifier, zero-offset PWM and the 8-bit converter.
//
// Lines (channel A / B):
//   relay          PC10 / PC11: high passes the input straight, low switches in
//                  the 1:100 divider;
//   select code    CPLD register 12 bits 0-2 / 3-5 (set by the CPLD);
//   coupling       CPLD register 11 bit 2 / 3, 1 DC, 0 AC (set by the CPLD);
//   amplifier      PA11 / PB0, high on;
//   zero offset    TIM3 channel 4 on PC9 / channel 3 on PC8 (full remap,
//                  alternate-function pin), filtered PWM.
//
// Select codes 3, 0, 2, 1, 6, 4 give 10, 20, 50, 100, 200, 500 mV/div with the
// relay high and 100 times that with it low (the V/div rows 0-11); codes 5 and
// 7 are unconnected inputs that read 0 V. A division is 25 converter steps.
//
// Conversion: u = v / (V/div / 25) + (Z - c) / 4, raw = 126 - round(u) clipped
// to 0..255, where v is the input (its DC component removed when AC coupled),
// c the PWM duty in compare counts of the 1025-count period the firmware sets
// (duty x 1025) and Z the row's hidden true zero: 0 V with c = Z reads raw 126,
// sample 0. Raising the compare value by 4 lowers the trace one step. The true
// zeros lie between 320 and 430 counts, inside the automatic correction's
// search range 152-639, and differ per row and channel as real offsets do.
// A PWM output that is not running (timer stopped, channel output disabled,
// pin not in alternate-function mode or TIM3 not remapped) gives c = 0, or
// 1025 for a pin driven high as a GPIO output.
//
// With the amplifier off its output floats and the converter reads a flat 0
// (sample 126, the top of the screen) whatever the input.
//
// Simplifications, all far below what the firmware can see: AC coupling is an
// ideal series capacitor (no corner, no settling), the relay switches at once,
// the zero-offset filter settles within the firmware's waits and is not
// modelled; the front-end lines are sampled when the CPLD catches up with
// virtual time (every register access, at most every microsecond or point
// during a capture), the signal itself at its exact time.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "board/signal_source.h"

namespace board {

class Board;
class Timer;

class AnalogFrontEnd {
 public:
  enum class Channel : uint8_t { A, B };
  static constexpr uint8_t kAmplifierOffRaw = 0x00;

  AnalogFrontEnd(Board& b, Channel ch, Timer& tim3);

  // The signal at the input; the change hook runs first.
  void set_signal(Wave wave, double freq_hz, double vpp, double offset);
  void set_seed(uint64_t seed);
  const SignalSource& signal() const { return source_; }
  // Called before every change of the signal, so the sampler can catch up.
  void set_change_hook(std::function<void()> fn) { hook_ = std::move(fn); }

  // Lines the CPLD drives (registers 11 and 12).
  void set_select_code(uint8_t code) { code_ = code & 7u; }
  void set_dc_coupling(bool dc) { dc_ = dc; }
  // The relay, amplifier and zero-offset lines as sampled last, and as they
  // are now.
  struct Lines {
    bool relay_high = false, amp_on = false;
    double offset_counts = 0;
    bool operator==(const Lines&) const = default;
  };
  const Lines& lines() const { return lines_; }
  Lines sample_lines();
  void set_lines(const Lines& l) { lines_ = l; }
  void refresh() { lines_ = sample_lines(); }
  // The converter reads the same byte at every moment (no signal through, a
  // signal without change, or the amplifier off).
  bool flat() const;

  uint8_t raw(Time t) const;
  struct RawRange {
    uint8_t lo, hi;
  };
  RawRange raw_range(Time t0, Time t1) const;

  // The V/div row (0-11) the relay and select code choose; -1 for codes 5, 7.
  int row() const;
  double volts_per_div() const;
  bool amplifier_on() const { return lines_.amp_on; }
  bool dc_coupled() const { return dc_; }
  bool relay_high() const { return lines_.relay_high; }
  uint8_t select_code() const { return code_; }
  // The zero-offset PWM as compare counts of a 1025-count period.
  double offset_counts() const { return lines_.offset_counts; }
  // The compare value at which 0 V reads sample 0 on V/div row `row` (0-11):
  // what a correct zero correction converges to. For tests.
  int true_zero(int row) const;
  // Moves row `row`'s hidden zero, e.g. outside the correction's search range
  // to make the row unreachable. For tests.
  void set_true_zero(int row, int counts);

 private:
  double steps(double volts) const;
  uint8_t quantise(double u) const;
  Board& board_;
  Channel ch_;
  Timer& tim3_;
  SignalSource source_;
  std::function<void()> hook_;
  uint8_t code_ = 0;
  bool dc_ = false;
  Lines lines_;
  std::array<int, 16> zero_;  // [relay low][select code]
};

}  // namespace board
