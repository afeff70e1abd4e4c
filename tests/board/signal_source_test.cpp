/*
 * Checks the signal generator and the digital input as functions of time: waveform values, the
 * extremes over an interval, seeded noise and an 8-bit counter. The two waveform tests use 10 kHz,
 * 2 Vpp and a 0.5 V offset, so the periodic outputs span -0.5 V to 1.5 V.
 */
#include "board/signal_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "board/digital_input.h"

namespace {

using board::SignalSource;
using board::us;
using board::Wave;

TEST(SignalSource, WaveformsOverOnePeriod) {
  // The square wave is high for the first half and already low at exactly 50 us; the triangle
  // starts at its trough.
  const struct {
    Wave wave;
    double t_us, volts;
  } rows[] = {
      // 10 kHz, 2 Vpp, offset 0.5 V: a 100 us period.
      {Wave::Sine, 0, 0.5},      {Wave::Sine, 25, 1.5},      {Wave::Sine, 75, -0.5},
      {Wave::Square, 0, 1.5},    {Wave::Square, 49.99, 1.5}, {Wave::Square, 50, -0.5},
      {Wave::Square, 100, 1.5},  {Wave::Triangle, 0, -0.5},  {Wave::Triangle, 25, 0.5},
      {Wave::Triangle, 50, 1.5}, {Wave::Triangle, 75, 0.5},  {Wave::Dc, 33, 0.5},
  };
  for (const auto& r : rows) {
    SignalSource s;
    s.set(r.wave, 10000, 2.0, 0.5);
    EXPECT_NEAR(s.value(us(r.t_us)), r.volts, 1e-9) << static_cast<int>(r.wave) << " " << r.t_us;
  }
}

TEST(SignalSource, RangeFindsTheExtremesInsideAnInterval) {
  // Where no crest or trough lies inside, the limits come from the ends: at 20 us the sine phase
  // is 2 * pi * 0.2 = 0.4 pi, and 10 us away from its trough the triangle has risen 4 V * 0.1 =
  // 0.4 V.
  const struct {
    Wave wave;
    double t0_us, t1_us, lo, hi;
  } rows[] = {
      {Wave::Sine, 20, 30, 0.5 + std::sin(0.4 * M_PI), 1.5},  // holds the crest
      {Wave::Sine, 0, 100, -0.5, 1.5},
      {Wave::Sine, 130, 140, 0.5 + std::sin(2 * M_PI * 0.4), 0.5 + std::sin(2 * M_PI * 0.3)},
      {Wave::Square, 40, 60, -0.5, 1.5},  // an edge inside
      {Wave::Square, 10, 40, 1.5, 1.5},
      {Wave::Triangle, 90, 110, -0.5, -0.5 + 4 * 0.1},  // holds the trough
      {Wave::Dc, 0, 1000, 0.5, 0.5},
  };
  for (const auto& r : rows) {
    SignalSource s;
    s.set(r.wave, 10000, 2.0, 0.5);
    const auto range = s.range(us(r.t0_us), us(r.t1_us));
    EXPECT_NEAR(range.lo, r.lo, 1e-9) << static_cast<int>(r.wave) << " " << r.t0_us;
    EXPECT_NEAR(range.hi, r.hi, 1e-9) << static_cast<int>(r.wave) << " " << r.t0_us;
  }
}

TEST(SignalSource, NoiseIsSeededHeldAndBounded) {
  // The constructor argument separates sources that share a seed: a and again agree, other_channel
  // does not.
  SignalSource a(1), again(1), other_channel(2);
  for (auto* s : {&a, &again, &other_channel}) {
    s->set(Wave::Noise, 1e6, 0.4, 1.0);  // a new value every microsecond
    s->set_seed(7);
  }
  int differ = 0;
  double lo = 9, hi = -9;
  for (int k = 0; k < 1000; ++k) {
    const board::Time t = us(k);
    EXPECT_EQ(a.value(t), again.value(t));
    EXPECT_EQ(a.value(t), a.value(t + us(0.99)));  // held for the whole step
    differ += a.value(t) != other_channel.value(t);
    lo = std::min(lo, a.value(t));
    hi = std::max(hi, a.value(t));
  }
  // Leaves room for a few chance matches among the 1000 steps.
  EXPECT_GT(differ, 990);
  EXPECT_GE(lo, 0.8);
  EXPECT_LT(hi, 1.2);
  EXPECT_LT(lo, 0.81);  // the whole band is used
  EXPECT_GT(hi, 1.19);
  const double before = a.value(us(5));
  a.set_seed(8);
  EXPECT_NE(a.value(us(5)), before);
}

TEST(DigitalInput, CounterStepsAtItsFrequencyAndWrapsAt256) {
  board::DigitalInput d;
  EXPECT_EQ(d.value(us(3)), 0);
  d.set_counter(1e6);
  const struct {
    double t_us;
    uint8_t value;
  } rows[] = {{0, 0}, {0.99, 0}, {1, 1}, {255.5, 255}, {256, 0}, {257.5, 1}};
  // The value is the count of whole microseconds modulo 256: 257.5 us gives 257 - 256 = 1.
  for (const auto& r : rows) EXPECT_EQ(d.value(us(r.t_us)), r.value) << r.t_us;
  int hooked = 0;
  // Installed after set_counter, so the single call comes from set_constant.
  d.set_change_hook([&] { ++hooked; });
  d.set_constant(0xA5);
  EXPECT_EQ(d.value(us(12)), 0xA5);
  EXPECT_EQ(hooked, 1);
}

}  // namespace
