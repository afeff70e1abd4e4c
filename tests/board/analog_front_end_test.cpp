/*
 * Checks how the simulated front end turns volts into 8-bit converter readings, depending on
 * range, zero offset, coupling and amplifier state. The tests set these through board registers,
 * port lines and timers with the rig's helpers, then call refresh() before reading the result.
 * Zero volts at the true zero reads 126, and a higher voltage gives a lower reading.
 */
#include "board/analog_front_end.h"

#include "scope_rig.h"
#include "hw/stm32f103_map.h"

namespace {

using namespace hw::cpld;

using board::AnalogFrontEnd;
using rig::Wave;

class FrontEndTest : public rig::ScopeRig {
 protected:
  // A DC level is given as the offset of a signal with no frequency or amplitude.
  uint8_t raw_a_at_dc(double volts) {
    b_.front_a().set_signal(Wave::Dc, 0, 0, volts);
    b_.front_a().refresh();
    return b_.front_a().raw(now());
  }
};

// Row 3 is 0.1 V/div: 4 mV a converter step, 25 steps a division.
TEST_F(FrontEndTest, QuantisesAroundTheTrueZeroAndClips) {
  standard_inputs();
  // The reading is 126 minus the volts over 4 mV, rounded and limited to 0..255. 0.1 V is 25 steps
  // and reads 101; 0.0019 V is under half a step and stays at 126; -0.516 V is 129 steps and would
  // read 255 exactly, where clipping begins.
  const struct {
    double volts;
    uint8_t raw;
  } rows[] = {
      {0.0, 126}, {0.1, 101}, {-0.1, 151}, {0.0041, 125},  {0.0019, 126}, {0.5, 1},    {0.504, 0},
      {0.51, 0},  {2.0, 0},   {-0.5, 251}, {-0.5118, 254}, {-0.516, 255}, {-3.0, 255},
  };
  for (const auto& r : rows) EXPECT_EQ(raw_a_at_dc(r.volts), r.raw) << r.volts;
}

TEST_F(FrontEndTest, RelayAndSelectCodeChooseTheRow) {
  const struct {
    int row;
    double volts_per_div;
  } rows[] = {{0, 0.01}, {1, 0.02}, {2, 0.05}, {3, 0.1},  {4, 0.2},   {5, 0.5},
              {6, 1.0},  {7, 2.0},  {8, 5.0},  {9, 10.0}, {10, 20.0}, {11, 50.0}};
  for (const auto& r : rows) {
    select_row(0, r.row);
    b_.front_a().refresh();
    EXPECT_EQ(b_.front_a().row(), r.row);
    EXPECT_DOUBLE_EQ(b_.front_a().volts_per_div(), r.volts_per_div) << r.row;
  }
  // One division on the 50 V row.
  select_row(0, 11);
  // Each row has its own true zero, so the offset is set again after changing rows. With it, one
  // division is 25 steps and 50 V reads 101.
  zero_offset(0, static_cast<uint16_t>(b_.front_a().true_zero(11)));
  amplifiers(true);
  write(kExtPin0, 0x04);
  EXPECT_EQ(raw_a_at_dc(50.0), 101);
  // Select code 5 is an unconnected input: 0 V whatever is applied.
  write(kExtPin1, 0x45);
  line(b_.gpioc(), 10, true);
  b_.front_a().refresh();
  // -1 stands for no row.
  EXPECT_EQ(b_.front_a().row(), -1);
}

TEST_F(FrontEndTest, ZeroOffsetMovesTheTraceAStepPerFourCounts) {
  standard_inputs();
  const int zero = b_.front_a().true_zero(3);
  // Four counts make one step. One or two counts over still read 126, three round up to 127, and
  // 40 below give 10 steps less.
  const struct {
    int counts;
    uint8_t raw;
  } rows[] = {{zero, 126},     {zero + 4, 127}, {zero + 1, 126}, {zero + 2, 126},
              {zero + 3, 127}, {zero - 4, 125}, {zero - 40, 116}};
  for (const auto& r : rows) {
    zero_offset(0, static_cast<uint16_t>(r.counts));
    EXPECT_EQ(raw_a_at_dc(0.0), r.raw) << r.counts - zero;
  }
  // A stopped PWM leaves no offset: 0 V reads the true zero's 389 / 4 steps high.
  EXPECT_EQ(zero, 389);
  // 389 / 4 is 97.25, so the reading of 28.75 rounds to 29, which is 126 - 97.
  b_.tim3().write(hw::tim::CR1, 0, 4);
  EXPECT_EQ(raw_a_at_dc(0.0), 126 - 97);
  // So does a pin that is not in its alternate function.
  b_.tim3().write(hw::tim::CR1, 1, 4);
  // The timer is running again here, so only the pin's mode can explain the lost offset.
  b_.gpioc().write(hw::gpio::CRH, 0x44443344u, 4);
  EXPECT_EQ(raw_a_at_dc(0.0), 126 - 97);
}

TEST_F(FrontEndTest, TrueZerosAreInsideTheCorrectionRangeAndDifferPerChannel) {
  int differing = 0;
  for (int row = 0; row < 12; ++row) {
    for (auto* f : {&b_.front_a(), &b_.front_b()}) {
      EXPECT_GE(f->true_zero(row), 152) << row;
      EXPECT_LE(f->true_zero(row), 639) << row;
    }
    // Adds 1 for each row where the channels differ, so the total of 12 means every row does.
    differing += b_.front_a().true_zero(row) != b_.front_b().true_zero(row);
  }
  EXPECT_EQ(differing, 12);
}

TEST_F(FrontEndTest, AcCouplingRemovesTheOffsetAndAnAmplifierThatIsOffReadsFlat) {
  standard_inputs();
  // 0.2 V is 50 steps, hence 126 - 50 = 76.
  b_.front_a().set_signal(Wave::Sine, 1000, 0.2, 0.2);  // 0.2 V at phase 0
  b_.front_a().refresh();
  EXPECT_EQ(b_.front_a().raw(0), 76);
  write(kExtPin0, 0x08);  // A to AC
  b_.front_a().refresh();
  // With the 0.2 V offset gone, phase 0 of the sine is 0 V. A quarter of the 1 ms period later it
  // peaks at half of 0.2 Vpp, 25 steps.
  EXPECT_EQ(b_.front_a().raw(0), 126);
  EXPECT_EQ(b_.front_a().raw(board::us(250)), 101);  // the crest, +0.1 V
  amplifiers(false);
  b_.front_a().refresh();
  // The same reading as a signal clipped at the top, so 0 alone does not tell the two apart.
  EXPECT_EQ(b_.front_a().raw(board::us(250)), AnalogFrontEnd::kAmplifierOffRaw);
  EXPECT_EQ(AnalogFrontEnd::kAmplifierOffRaw, 0);
}

TEST_F(FrontEndTest, RawRangeOfAnIntervalHoldingAnEdge) {
  standard_inputs();
  b_.front_a().set_signal(Wave::Square, 1e6, 0.2, 0);  // +-0.1 V, edge at 0.5 us
  b_.front_a().refresh();
  // The interval straddles the edge at 0.5 us, so both levels must appear. `lo` is the smaller
  // reading and thus the higher voltage: +0.1 V gives 101, -0.1 V gives 151.
  const auto across = b_.front_a().raw_range(board::us(0.4), board::us(0.6));
  EXPECT_EQ(across.lo, 101);
  EXPECT_EQ(across.hi, 151);
  // Ends before the edge, so both bounds are the same level.
  const auto before = b_.front_a().raw_range(board::us(0.1), board::us(0.4));
  EXPECT_EQ(before.lo, 101);
  EXPECT_EQ(before.hi, 101);
}

}  // namespace
