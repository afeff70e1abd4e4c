#include "board/cpld.h"

#include <functional>
#include <string>
#include <vector>

#include "scope_rig.h"
#include "hw/stm32f103_map.h"

namespace {

using namespace hw::cpld;

using board::Time;
using board::us;
using rig::kTick;
using rig::Wave;

class CpldTest : public rig::ScopeRig {
 protected:
  void counts(uint32_t c) {
    write(kCount0, static_cast<uint8_t>(c));
    write(kCount0 + 1, static_cast<uint8_t>(c >> 8));
    write(kCount0 + 2, static_cast<uint8_t>(c >> 16));
  }
  // Complaints without their time stamps.
  std::vector<std::string> complaints() const {
    std::vector<std::string> out;
    for (const auto& c : b_.complaints()) out.push_back(c.substr(c.find("us: ") + 4));
    return out;
  }
  board::Cpld& cpld() { return b_.cpld(); }
  bool done() { return b_.gpioc().level(5); }
};

TEST_F(CpldTest, RegistersReadBackAndTheKeysReadLowWhenHeld) {
  const struct {
    uint8_t reg, value;
  } rows[] = {{0, 0x63}, {1, 0x01}, {2, 0xFE}, {5, 0x7B}, {6, 0x01}, {7, 0x80}, {8, 0x42}};
  for (const auto& r : rows) write(r.reg, r.value);
  for (const auto& r : rows) EXPECT_EQ(read(r.reg), r.value) << int(r.reg);
  EXPECT_EQ(read(kKeys), 0x1F);
  cpld().set_keys(23);  // Up held
  EXPECT_EQ(read(kKeys), 23);
  read(kTrigHigh);
  write(kKeys, 1);
  write(kUnused14, 1);
  EXPECT_EQ(complaints(),
            (std::vector<std::string>{"cpld: read of register 3, which has no read value",
                                      "cpld: write to the read-only register 9",
                                      "cpld: write to register 14, which is not used"}));
  expected_complaints_ = 3;
}

// Trigger off: the capture ends C points after the first point that starts
// after arming, with DONE at that point's end.
TEST_F(CpldTest, FreeRunningCaptureEndsCountPointsAfterArming) {
  standard_inputs();
  b_.digital().set_counter(100e6);  // one count per 10 ns since power-up
  counts(20);
  write(kConfig, 0x00);
  Time done_at = 0;
  b_.gpioc().on_change(5, [&](bool high) {
    if (high) done_at = now();
  });
  const Time t0 = 30000 * kTick;  // the count 30000
  ASSERT_LT(now(), t0);
  advance_to(t0);
  write(kControl, 0x01);
  EXPECT_FALSE(done());
  advance_to(t0 + 50 * kTick + 5);  // during point 50
  write(kControl, 0x03);
  ASSERT_TRUE(run_until_done(us(10)));
  EXPECT_EQ(cpld().trigger_time(), t0 + 51 * kTick);
  EXPECT_EQ(done_at, t0 + 72 * kTick);  // the end of point 51 + 20
  EXPECT_EQ(cpld().entries_written(), 72u);
  EXPECT_EQ(cpld().entry(0).digital, 119);  // 30071 mod 256
  EXPECT_EQ(cpld().entry(71).digital, 48);  // 30000 mod 256
  EXPECT_EQ(cpld().entry(0).a, 126);        // 0 V at the true zero
  // Writing has stopped; DONE stays high until the next start.
  advance_to(now() + us(5));
  EXPECT_EQ(cpld().entries_written(), 72u);
  write(kControl, 0x00);
  EXPECT_TRUE(done());
  write(kControl, 0x01);
  EXPECT_FALSE(done());
}

// Every write with the start bit begins a capture afresh, except the arm of
// a capture that has started: after an aborted capture the firmware's start
// and arm are both 0x03.
TEST_F(CpldTest, EveryStartBeginsACaptureAfreshAndTheNextWriteArmsIt) {
  standard_inputs();
  counts(10);
  write(kDecimation0, 99);  // 1 us points
  write(kConfig, 0x02);     // trigger on; the flat input never meets it
  write(kTrigHigh, 0xFF);
  write(kTrigLow, 153);
  write(kControl, 0x01);
  write(kControl, 0x03);
  advance_to(now() + us(50));
  EXPECT_FALSE(cpld().triggered());
  // The capture is given up; the next one: 10 ns points, trigger off.
  write(kDecimation0, 0);
  write(kConfig, 0x00);
  const Time t1 = 40000 * kTick;
  advance_to(t1);
  write(kControl, 0x03);  // over 0x03: a start, not yet armed
  const uint64_t at_start = cpld().entries_written();
  EXPECT_FALSE(run_until_done(us(20)));
  EXPECT_EQ(cpld().entries_written() - at_start, 2000u);  // 10 ns points since t1
  const Time t2 = now();
  write(kControl, 0x03);  // the arm
  ASSERT_TRUE(run_until_done(us(1)));
  EXPECT_EQ(cpld().trigger_time(), t2);
  EXPECT_EQ(now(), t2 + 11 * kTick);
  // A start after the arm begins again; a write without bit 0 stops.
  write(kControl, 0x01);
  EXPECT_FALSE(done());
  write(kControl, 0x00);
  const uint64_t stopped = cpld().entries_written();
  advance_to(now() + us(5));
  EXPECT_EQ(cpld().entries_written(), stopped);
}

// Decimation 4: 50 ns points of two entries, the larger raw byte first.
TEST_F(CpldTest, PeakDetectionStoresTheExtremesOfEveryPoint) {
  standard_inputs();
  b_.front_a().set_signal(Wave::Square, 12.5e6, 0.2, 0);  // an edge in every point
  b_.digital().set_counter(100e6);
  write(kDecimation0, 4);
  counts(10);
  write(kConfig, 0x00);
  advance_to(30000 * kTick);
  write(kControl, 0x01);
  write(kControl, 0x03);
  ASSERT_TRUE(run_until_done(us(10)));
  // Points 0-9 with two entries each, then the first entry of point 10.
  EXPECT_EQ(cpld().entries_written(), 21u);
  const struct {
    uint32_t age;
    uint8_t a, digital;
  } rows[] = {
      {0, 151, 98},   // point 10 (count 30050), -0.1 V: the larger raw byte
      {1, 101, 97},   // point 9, +0.1 V, with its last sample's count 30049
      {2, 151, 93},   // point 9, its first sample's count 30045
      {19, 101, 52},  // point 0
      {20, 151, 48},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(cpld().entry(r.age).a, r.a) << r.age;
    EXPECT_EQ(cpld().entry(r.age).b, 126) << r.age;
    EXPECT_EQ(cpld().entry(r.age).digital, r.digital) << r.age;
  }
}

// A 10 kHz triangle of 0.9 Vpp on row 3 (4 mV a step) rises from -0.45 V at
// 0 us to +0.45 V at 50 us. Level bytes are 128 + steps above zero: 153 is
// +25 steps (0.1 V), 103 is -25.
TEST_F(CpldTest, AnalogTriggerModes) {
  standard_inputs();
  for (auto* f : {&b_.front_a(), &b_.front_b()}) f->set_signal(Wave::Triangle, 10e3, 0.9, 0);
  counts(5);
  const struct {
    const char* mode;
    uint8_t cfg, h, l;
    double trigger_us;
  } rows[] = {
      {"Rise", 0x02, 0xFF, 153, 30.45},    // rises to +25 steps (+0.098 V rounds up)
      {"Fall", 0x02, 153, 0x00, 69.34},    // falls back to +25 steps
      {"IN Win", 0x06, 153, 103, 30.67},   // leaves the window upward (+26 steps)
      {"OUT Win", 0x02, 153, 103, 19.34},  // comes into the window from below
      {"off", 0x00, 153, 103, 2.00},       // the first point after arming
      {"Rise on B", 0x03, 0xFF, 153, 30.45},
  };
  for (size_t k = 0; k < std::size(rows); ++k) {
    const auto& r = rows[k];
    const double base = 1000.0 + 100.0 * k;  // one triangle period per row
    write(kConfig, r.cfg);
    write(kTrigHigh, r.h);
    write(kTrigLow, r.l);
    advance_to(us(base + 1));
    write(kControl, 0x01);
    advance_to(us(base + 2));
    write(kControl, 0x03);
    ASSERT_TRUE(run_until_done(us(100))) << r.mode;
    EXPECT_EQ(cpld().trigger_time(), us(base + r.trigger_us)) << r.mode;
    write(kControl, 0x00);
  }
}

// While the trigger is awaited the memory keeps filling: the samples taken
// before an input change keep the old input.
TEST_F(CpldTest, TheWaitForTheTriggerKeepsTheSamplesBeforeAnInputChange) {
  standard_inputs();
  b_.front_a().set_signal(Wave::Sine, 10e3, 0.1, 0);  // +-12.5 steps: never reaches +25
  counts(5);
  write(kConfig, 0x02);
  write(kTrigHigh, 0xFF);
  write(kTrigLow, 153);  // Rise through +25 steps
  const double base = 5000;
  advance_to(us(base + 1));
  write(kControl, 0x01);
  advance_to(us(base + 2));
  write(kControl, 0x03);
  advance_to(us(base + 20));
  EXPECT_FALSE(cpld().triggered());
  // The triangle of the trigger table: it reaches +25 steps at 30.45 us.
  b_.front_a().set_signal(Wave::Triangle, 10e3, 0.9, 0);
  ASSERT_TRUE(run_until_done(us(100)));
  EXPECT_EQ(cpld().trigger_time(), us(base + 30.45));
  // The point at 19 us, 1145 points before the trigger: the sine at phase
  // 0.19, +11.6 steps, not the triangle's -27.
  EXPECT_EQ(cpld().entry(1145 + 5).a, 114);
  EXPECT_EQ(cpld().entry(5).a, 101);  // the trigger point, +25 steps
}

// The digital input counts at 100 MHz from power-up; arming at 2.01 us finds
// the count 201.
TEST_F(CpldTest, DigitalTriggerDecodesTheModeFromTheBytes) {
  standard_inputs();
  b_.digital().set_counter(100e6);
  counts(5);
  const struct {
    const char* mode;
    uint8_t cfg, x, y;
    double trigger_us;
  } rows[] = {
      {"Cond 0x10", 0xC2, 0x10, 0x00, 2.72},                       // count 272
      {"Diff bit 2 rising", 0xC2, 0x04, 0x04, 2.04},               // 203 -> 204
      {"Diff bit 2 falling", 0xC2, 0x04, 0xFB, 2.08},              // 207 -> 208
      {"C or D: 0x10 or bit 7 changes", 0x82, 0xEF, 0x80, 2.56},   // 255 -> 256
      {"C and D: 0x18 as bit 3 changes", 0xC2, 0xE7, 0x08, 2.80},  // 279 -> 280
      {"Diff all falling reads as Cond 0xFF", 0xC2, 0xFF, 0x00, 2.55},
  };
  for (size_t k = 0; k < std::size(rows); ++k) {
    const auto& r = rows[k];
    const double base = 10.24 * (100 + k);  // four counter wraps per row
    write(kConfig, r.cfg);
    write(kTrigHigh, r.x);
    write(kTrigLow, r.y);
    advance_to(us(base + 1));
    write(kControl, 0x01);
    advance_to(us(base + 2.01));
    write(kControl, 0x03);
    ASSERT_TRUE(run_until_done(us(10))) << r.mode;
    EXPECT_EQ(cpld().trigger_time(), us(base + r.trigger_us)) << r.mode;
    write(kControl, 0x00);
  }
}

TEST_F(CpldTest, ReadOutPresentsTheNewestPairFirstAndStepsOlder) {
  standard_inputs();
  b_.front_b().set_signal(Wave::Dc, 0, 0, -0.1);  // raw 151
  b_.digital().set_constant(0x5A);
  counts(30);
  write(kConfig, 0x00);
  const Time t0 = 30000 * kTick;
  advance_to(t0);
  write(kControl, 0x01);
  write(kControl, 0x03);  // points 0-30
  advance_to(t0 + 20 * kTick + 5);
  b_.front_a().set_signal(Wave::Dc, 0, 0, 0.1);  // raw 101 from the point in progress
  ASSERT_TRUE(run_until_done(us(10)));
  write(kControl, 0x00);
  write(kConfig, 0x08);
  EXPECT_EQ(read(kSample), 0x5A);
  rd(true);
  rs(true);
  std::vector<int> a, b;
  for (int k = 0; k < 13; ++k) {
    rs(true);
    a.push_back(data());
    rs(false);
    b.push_back(data());
  }
  EXPECT_EQ(a, (std::vector<int>{101, 101, 101, 101, 101, 101, 101, 101, 101, 101, 101, 126, 126}));
  EXPECT_EQ(b, std::vector<int>(13, 151));
  rd(false);
  write(kConfig, 0x00);
}

TEST_F(CpldTest, MisusedReadOutAndContentionAreComplaints) {
  write(kConfig, 0x00);
  address(8);  // D0-D7 stay outputs driving 8
  rd(true);
  rd(false);
  address(8);
  data_in();
  rd(true);
  rs(true);  // outside read-out mode
  rs(false);
  rd(false);
  write(kConfig, 0x08);
  address(8);
  data_in();
  rd(true);
  rs(true);  // register 15 not read yet
  rs(false);
  rd(false);
  write(kExtPin1, 0x40);
  write(kExtPin0, 0x01);
  write(kControl, 0x01);  // start while reading out
  EXPECT_EQ(complaints(),
            (std::vector<std::string>{
                "cpld: bus contention on D0-D7: RD raised while the microcontroller drives the "
                "data lines",
                "cpld: RS stepped the sample memory outside read-out mode",
                "cpld: sample memory stepped before register 15 was read",
                "cpld: capture started during a sample read-out"}));
  expected_complaints_ = 4;
}

// The bus rules a firmware can break, each on its own: the complaint, and the
// value such firmware would see.
TEST_F(CpldTest, BrokenBusCyclesAreComplaints) {
  const auto idr = [this] { return static_cast<uint8_t>(b_.gpiob().read(hw::gpio::IDR, 4) >> 8); };
  const struct {
    const char* broken;
    std::function<void()> cycle;
    const char* complaint;
  } rows[] = {
      {"data cycle after a finished write",
       [&] {
         write(kCount0, 0x11);
         put(0x22);
         strobe();
       },
       "cpld: data cycle without an address cycle before it (the register number is not kept "
       "between accesses)"},
      {"read after a finished read",
       [&] {
         read(kCount0);
         data_in();
         rd(true);
         rd(false);
       },
       "cpld: RD raised without an address cycle before it (the register number is not kept "
       "between accesses)"},
      {"data byte on undriven lines",
       [&] {
         address(5);
         data_in();
         strobe();
       },
       "cpld: data cycle while D0 (PB8) is not a push-pull output"},
      {"data byte with D7 an input",
       [&] {
         address(5);
         b_.gpiob().write(hw::gpio::CRH, 0x83333333u, 4);
         strobe();
       },
       "cpld: data cycle while D7 (PB15) is not a push-pull output"},
      {"start without the phase bits", [&] { write(kControl, 0x01); },
       "cpld: capture started with register 11 bits 0-1 at 00 (phase 01 comes first)"},
      {"start with phase 10",
       [&] {
         write(kExtPin0, 0x02);
         write(kControl, 0x01);
       },
       "cpld: capture started with register 11 bits 0-1 at 10 (phase 01 comes first)"},
  };
  for (const auto& r : rows) {
    const size_t before = b_.complaints().size();
    r.cycle();
    ASSERT_EQ(b_.complaints().size(), before + 1) << r.broken;
    EXPECT_EQ(complaints().back(), r.complaint) << r.broken;
    write(kControl, 0x00);
  }
  EXPECT_EQ(read(kCount0), 0x11);  // neither broken write reached the register
  expected_complaints_ = std::size(rows);

  // A read before the 100 us have passed sees the complement, and is a
  // complaint; at 100 us the value stands. Swept over the settle time.
  write(kExtPin0, 0x01);
  cpld().set_keys(23);
  for (const double at_us : {0.0, 1.0, 50.0, 99.99}) {
    address(9);
    data_in();
    rd(true);
    advance_to(now() + us(at_us));
    EXPECT_EQ(idr(), 0xE8) << at_us;  // ~23
    rd(false);
  }
  EXPECT_EQ(complaints().back(),
            "cpld: D0-D7 read 99.990 us after RD rose; they settle within 100 us");
  expected_complaints_ += 4;
  address(9);
  data_in();
  rd(true);
  advance_to(now() + board::Cpld::kSettleTime);
  EXPECT_EQ(data(), 23);  // the pins settle on their own, read or not
  EXPECT_EQ(idr(), 23);
  rd(false);
  write(kControl, 0x01);  // phase 01: a start without complaint
}

}  // namespace
