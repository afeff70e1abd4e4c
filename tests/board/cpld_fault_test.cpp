// The CPLD faults behind the start-up self-test's two failure paths.
#include "scope_rig.h"

namespace {

using namespace hw::cpld;

class CpldFaultTest : public rig::ScopeRig {
 protected:
  // A 20-point capture at the fastest rate, started and armed at once.
  void capture() {
    for (uint8_t r : {0, 1, 2, 6, 7}) write(r, 0);
    write(kCount0, 20);
    write(kExtPin0, 0x01);  // capture phase
    write(kControl, 0x01);
    write(kControl, 0x03);
  }
};

TEST_F(CpldFaultTest, ReadbackFaultInvertsBitZeroOfTheDecimationRegisters) {
  b_.cpld().set_readback_fault();
  write(kDecimation0, 0x00);
  write(kDecimation0 + 1, 0x12);
  write(kDecimation0 + 2, 0x01);
  write(kCount0, 0x90);
  EXPECT_EQ(read(kDecimation0), 0x01);
  EXPECT_EQ(read(kDecimation0 + 1), 0x13);
  EXPECT_EQ(read(kDecimation0 + 2), 0x00);
  EXPECT_EQ(read(kCount0), 0x90);
}

TEST_F(CpldFaultTest, DoneFaultKeepsDoneLowThoughTheCaptureEnds) {
  capture();
  ASSERT_TRUE(run_until_done(board::us(10)));
  b_.cpld().set_done_fault();
  capture();
  EXPECT_FALSE(run_until_done(board::ms(100)));
  EXPECT_EQ(b_.cpld().captures_completed(), 2u);
  EXPECT_FALSE(b_.cpld().capturing());
}

}  // namespace
