/*
 * Checks the I2C master model by reading and writing its registers directly, with the board's
 * EEPROM as the device that answers. Transfers follow virtual time, so tests advance the clock to
 * just before and exactly onto an expected flag change. set_up_100khz must run before a START, and
 * a test that provokes complaints sets expected_complaints_ for TearDown to compare.
 */
#include "board/i2c.h"

#include "clocked.h"
#include "board/scope_board.h"
#include "hw/stm32f103_map.h"

namespace {

using board::Time;

constexpr uint32_t CR1 = 0x00, CR2 = 0x04, OAR1 = 0x08, DR = 0x10, SR1 = 0x14, SR2 = 0x18,
                   CCR = 0x1C, TRISE = 0x20;
// START and ITERREN share bit 8 but belong to CR1 and CR2.
constexpr uint32_t PE = 1u << 0, START = 1u << 8, ITERREN = 1u << 8;
constexpr uint32_t SB = 1u << 0, ADDR = 1u << 1, TXE = 1u << 7, BERR = 1u << 8, AF = 1u << 10;
constexpr uint32_t MSL = 1u << 0, BUSY = 1u << 1, TRA = 1u << 2;
// 100 kHz from PCLK1 36 MHz: CCR 180, a 10 us SCL period.
constexpr Time kBit = 18000;

class I2cTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::clock_72mhz(b_);
    b_.gpiob().write(hw::gpio::CRL, 0xFF444444u, 4);  // PB6, PB7 alternate open-drain
  }
  void TearDown() override { EXPECT_EQ(b_.complaints().size(), expected_complaints_); }
  uint32_t rd(uint32_t off) { return i2c_.read(off, 4); }
  void wr(uint32_t off, uint32_t v) { i2c_.write(off, v, 4); }
  void set_up_100khz() {
    wr(CR2, 36 | ITERREN);
    wr(CCR, 180);
    wr(TRISE, 37);
    // PE goes last: once the interface is enabled, writes to CCR are refused.
    wr(CR1, PE);
  }
  // START and the address byte written after the SR1 read that SB needs.
  Time start_and_address(uint8_t byte) {
    wr(CR1, PE | START);
    b_.clock().advance(kBit / 2);
    // More than a check: without this SR1 read the address written next would not be sent.
    EXPECT_EQ(rd(SR1), SB);
    wr(DR, byte);
    return b_.clock().now();
  }
  Time now() const { return b_.clock().now(); }
  board::ScopeBoard b_;
  board::I2c& i2c_ = b_.i2c1();
  size_t expected_complaints_ = 0;
};

TEST_F(I2cTest, ResetValues) {
  for (uint32_t off : {CR1, CR2, OAR1, DR, SR1, SR2, CCR}) EXPECT_EQ(rd(off), 0u) << off;
  EXPECT_EQ(rd(TRISE), 2u);
}

TEST_F(I2cTest, StartThenAddressTakesNineBitTimesAndAddrClearsOnSr1ThenSr2) {
  set_up_100khz();
  wr(CR1, PE | START);
  const Time t0 = now();
  b_.clock().advance_to(t0 + kBit / 2 - 1);
  EXPECT_EQ(rd(SR1), 0u);
  b_.clock().advance_to(t0 + kBit / 2);
  EXPECT_EQ(rd(SR1), SB);
  EXPECT_EQ(rd(SR2), MSL | BUSY);
  EXPECT_EQ(rd(CR1) & START, 0u);
  wr(DR, 0xA0);
  EXPECT_EQ(rd(SR1) & SB, 0u);
  const Time t1 = now();
  // Eight address bits and the acknowledge make nine bit times.
  b_.clock().advance_to(t1 + 9 * kBit - 1);
  EXPECT_EQ(rd(SR1), 0u);
  b_.clock().advance_to(t1 + 9 * kBit);
  EXPECT_EQ(rd(SR1), ADDR | TXE);
  // This SR2 read, coming after the SR1 read, clears ADDR. TRA is set because bit 0 of 0xA0 is 0,
  // a write.
  EXPECT_EQ(rd(SR2), MSL | BUSY | TRA);
  EXPECT_EQ(rd(SR1), TXE);
}

TEST_F(I2cTest, AddressWithoutTheSr1ReadIsNotSent) {
  set_up_100khz();
  wr(CR1, PE | START);
  b_.clock().advance(kBit);
  // No SR1 read came before this write, so the model drops the address and SB stays set.
  wr(DR, 0xA0);
  b_.clock().advance(10 * kBit);
  EXPECT_EQ(rd(SR1), SB);
  expected_complaints_ = 1;
}

TEST_F(I2cTest, UnansweredAddressSetsAfAndRaisesTheErrorInterrupt) {
  b_.eeprom().set_present(false);
  set_up_100khz();
  start_and_address(0xA0);
  b_.clock().advance(9 * kBit);
  EXPECT_EQ(rd(SR1), AF);
  EXPECT_EQ(rd(SR2), MSL | BUSY);  // the master holds the bus
  EXPECT_TRUE(b_.nvic().pending(board::I2c::kErrorIrq));
  // A 0 clears a flag and a 1 leaves it, so only AF is cleared.
  wr(SR1, ~AF & 0xFFFFu);  // rc_w0
  EXPECT_EQ(rd(SR1), 0u);
}

TEST_F(I2cTest, InjectedBusErrorSetsBerr) {
  set_up_100khz();
  i2c_.inject_bus_error();
  EXPECT_EQ(rd(SR1), BERR);
  EXPECT_TRUE(b_.nvic().pending(board::I2c::kErrorIrq));
}

TEST_F(I2cTest, ClockControlIsFixedWhileTheInterfaceIsEnabled) {
  set_up_100khz();
  wr(CCR, 90);
  EXPECT_EQ(rd(CCR), 180u);
  expected_complaints_ = 1;
}

}  // namespace
