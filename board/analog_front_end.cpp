/*
 * Turns a channel's input voltage into the raw byte the scope samples. sample_lines takes a
 * snapshot of the relay, amplifier and offset pins, while the conversions work from lines_, code_
 * and dc_. A voltage passes through steps, which scales it and adds the offset error, and then
 * quantise, which rounds and clamps it.
 */
#include "board/analog_front_end.h"

#include <cmath>

#include "board/board.h"
#include "board/timer.h"

namespace board {

namespace {
constexpr double kStepsPerCount = 0.25;
constexpr double kPeriodCounts = 1025.0;

// mV/div of each select code with the relay high; 0 for the unconnected inputs.
constexpr std::array<double, 8> kMillivoltsPerDiv = {20, 100, 50, 10, 500, 0, 200, 0};
// Row of each select code with the relay high (-1: unconnected).
constexpr std::array<int, 8> kRowOfCode = {1, 3, 2, 0, 5, -1, 4, -1};
// Hidden true zeros, [relay low][select code], per channel.
constexpr std::array<std::array<int, 16>, 2> kTrueZero = {{
    {352, 389, 371, 406, 337, 420, 398, 360, 363, 381, 347, 415, 329, 402, 377, 355},
    {344, 397, 366, 412, 331, 426, 391, 368, 358, 386, 339, 409, 323, 417, 372, 349},
}};
}  // namespace

AnalogFrontEnd::AnalogFrontEnd(Board& b, Channel ch, Timer& tim3)
    : board_(b),
      ch_(ch),
      tim3_(tim3),
      source_(ch == Channel::A ? 0xA : 0xB),
      zero_(kTrueZero[ch == Channel::A ? 0 : 1]) {}

void AnalogFrontEnd::set_signal(Wave wave, double freq_hz, double vpp, double offset) {
  // The hook runs before the source changes, so it still sees the old signal.
  if (hook_) hook_();
  source_.set(wave, freq_hz, vpp, offset);
}

void AnalogFrontEnd::set_seed(uint64_t seed) {
  if (hook_) hook_();
  source_.set_seed(seed);
}

AnalogFrontEnd::Lines AnalogFrontEnd::sample_lines() {
  const bool a = ch_ == Channel::A;
  Lines l;
  l.relay_high = board_.gpioc().level(a ? 10 : 11);
  l.amp_on = a ? board_.gpioa().level(11) : board_.gpiob().level(0);
  const int pin = a ? 9 : 8;
  const int oc = a ? 4 : 3;
  const PinMode m = board_.gpioc().mode(pin);
  if (m == PinMode::AfPP || m == PinMode::AfOD) {
    double duty = 0;
    if (board_.afio().tim3_full_remap()) {
      // Called for its side effect, so it must come before pwm_duty.
      tim3_.counter();  // brings preloaded compare values in
      if (tim3_.counting() && tim3_.output_enabled(oc)) duty = tim3_.pwm_duty(oc);
    }
    l.offset_counts = (duty < 0 ? 0 : duty) * kPeriodCounts;
  } else if (m == PinMode::OutPP || m == PinMode::OutOD) {
    // A plain output acts as a duty of 0 or 1.
    l.offset_counts = board_.gpioc().level(pin) ? kPeriodCounts : 0;
  }
  return l;
}

bool AnalogFrontEnd::flat() const {
  if (!lines_.amp_on || kMillivoltsPerDiv[code_] == 0) return true;
  const SignalSource& s = source_;
  // Noise varies even at a frequency of 0, so it is not flat there.
  return s.wave() == Wave::Dc || s.vpp() == 0 || (s.freq_hz() == 0 && s.wave() != Wave::Noise);
}

int AnalogFrontEnd::row() const {
  const int r = kRowOfCode[code_];
  // Rows 0-5 are relay high, 6-11 relay low: code 3 is row 0 or 6.
  return r < 0 ? -1 : (lines_.relay_high ? r : r + 6);
}

double AnalogFrontEnd::volts_per_div() const {
  return kMillivoltsPerDiv[code_] / 1000.0 * (lines_.relay_high ? 1.0 : 100.0);
}

namespace {
int zero_index(int row) {
  // Inverse of kRowOfCode. Row 7 gives 8 + 0 = 8. The row must be 0-11, so the -1 from row() must
  // not come here.
  static constexpr std::array<int, 6> kCodeOfRow = {3, 0, 2, 1, 6, 4};
  return (row >= 6 ? 8 : 0) + kCodeOfRow[row % 6];
}
}  // namespace

int AnalogFrontEnd::true_zero(int row) const { return zero_[zero_index(row)]; }

void AnalogFrontEnd::set_true_zero(int row, int counts) { zero_[zero_index(row)] = counts; }

double AnalogFrontEnd::steps(double volts) const {
  const double vdiv = volts_per_div();
  // One division is 25 steps, and AC coupling removes the mean. An unconnected input has vdiv 0
  // and keeps only the offset term, where four counts make one step.
  const double signal = vdiv > 0 ? (volts - (dc_ ? 0.0 : source_.mean())) * 25.0 / vdiv : 0.0;
  const int zero = zero_[(lines_.relay_high ? 0 : 8) + code_];
  return signal + (zero - lines_.offset_counts) * kStepsPerCount;
}

uint8_t AnalogFrontEnd::quantise(double u) const {
  if (!lines_.amp_on) return kAmplifierOffRaw;
  // 25 steps up gives 126 - 25 = 101. Clamping comes before the cast, which is undefined for
  // values out of range: 200 steps gives -74, stored as 0.
  const double raw = 126.0 - std::floor(u + 0.5);
  return static_cast<uint8_t>(raw < 0 ? 0 : (raw > 255 ? 255 : raw));
}

uint8_t AnalogFrontEnd::raw(Time t) const { return quantise(steps(source_.value(t))); }

// A larger voltage gives a smaller raw byte.
AnalogFrontEnd::RawRange AnalogFrontEnd::raw_range(Time t0, Time t1) const {
  const SignalSource::Range r = source_.range(t0, t1);
  // Both stages keep the order of voltages, so converting the two extremes bounds every sample
  // between them.
  return {quantise(steps(r.hi)), quantise(steps(r.lo))};
}

}  // namespace board
