/*
 * Checks the power switch and the beeper on port C by driving its pins and watching the end
 * handler and the trace. PC15 latches the supply, PC14 reads the power key and PC13 drives the
 * beeper. The supply stays on while the key or the latch holds it, and losing both ends the run,
 * which lands in ends_ as a status and a reason.
 */
#include "board/beeper.h"
#include "board/power_supply.h"

#include "clocked.h"
#include "board/scope_board.h"

namespace {

constexpr uint32_t CRH = 0x04, IDR = 0x08, ODR = 0x0C, BSRR = 0x10, BRR = 0x14;
constexpr uint32_t kPc13 = 1u << 13, kPc14 = 1u << 14, kPc15 = 1u << 15;

class PowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::clock_72mhz(b_);
    b_.set_end_handler([this](int status, const std::string& reason) {
      ends_.push_back(std::to_string(status) + " " + reason);
    });
    // PC13 and PC15 outputs, PC14 input with pull-up, as the firmware sets them.
    gpioc_.write(CRH, 0x38344444u, 4);
    // In input mode the ODR bit selects the pull-up for PC14; the same store puts PC13 and PC15
    // low.
    gpioc_.write(ODR, kPc14, 4);
  }
  void TearDown() override { EXPECT_TRUE(b_.complaints().empty()); }
  bool pc14() { return gpioc_.read(IDR, 4) & kPc14; }
  board::ScopeBoard b_;
  test::TraceFile trace_{b_};
  board::GpioPort& gpioc_ = b_.gpioc();
  std::vector<std::string> ends_;
};

TEST_F(PowerTest, KeyReadsHighWhileHeldAndTheSupplyGoesWhenLatchAndKeyAreBothGone) {
  EXPECT_FALSE(pc14());
  b_.power().set_key(true);
  EXPECT_TRUE(pc14());
  EXPECT_TRUE(b_.power().on());
  gpioc_.write(BSRR, kPc15, 4);  // the firmware latches the supply
  b_.power().set_key(false);
  EXPECT_FALSE(pc14());
  EXPECT_TRUE(b_.power().on());
  EXPECT_TRUE(ends_.empty());
  gpioc_.write(BRR, kPc15, 4);
  EXPECT_EQ(ends_, std::vector<std::string>{"0 power off"});
  EXPECT_NE(trace_.text().find(" power off\n"), std::string::npos);
}

TEST_F(PowerTest, LatchDroppedWhileTheKeyIsHeldEndsTheRunOnRelease) {
  b_.power().set_key(true);
  gpioc_.write(BSRR, kPc15, 4);
  gpioc_.write(BRR, kPc15, 4);
  // The held key still powers the board, so nothing ends yet.
  EXPECT_TRUE(ends_.empty());
  b_.power().set_key(false);
  EXPECT_EQ(ends_, std::vector<std::string>{"0 power off"});
}

// The beeper handler: 25 toggles about 1.1 ms apart, then the line driven low
// at once.
TEST_F(PowerTest, BeepIsTracedWithItsToggleCountOnceTheLineIsQuiet) {
  for (int i = 0; i < 25; ++i) {
    b_.clock().advance(board::us(1111));
    gpioc_.write(ODR, gpioc_.read(ODR, 4) ^ kPc13, 4);
  }
  b_.clock().advance(board::us(2));
  // After 25 toggles from low the line is high, so this is a 26th edge, yet last_toggles() stays
  // at 25.
  gpioc_.write(BRR, kPc13, 4);
  EXPECT_TRUE(b_.beeper().sounding());
  b_.clock().advance(board::ms(10));
  EXPECT_FALSE(b_.beeper().sounding());
  EXPECT_EQ(b_.beeper().beeps(), 1u);
  EXPECT_EQ(b_.beeper().last_toggles(), 25u);
  EXPECT_NE(trace_.text().find(" beep 25\n"), std::string::npos) << trace_.text();
}

}  // namespace
