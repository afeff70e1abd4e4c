#include <algorithm>
#include <vector>

#include "acquisition_fixture.h"

namespace {

namespace cpld = hw::cpld;
using support::W;

using Writes = std::vector<std::string>;

TEST_F(AcquisitionTest, RegistersInitWritesTheFirstValuesAndVerifiesTwo) {
  EXPECT_EQ(support::cpld_count(board_.cpld()), 400u);
  writes_.clear();
  EPM570_extPin_0_DATA = 0x3F;
  EPM570_extPin_1_DATA = 0x5B;
  EXPECT_EQ(EPM570_Registers_Init(), SUCCESS);
  EXPECT_EQ(
      written(),
      (Writes{W(cpld::kDecimation0, 0x00), W(cpld::kDecimation0 + 1, 0x00),
              W(cpld::kDecimation0 + 2, 0x00), W(cpld::kCount0, 0x90), W(cpld::kCount0 + 1, 0x01),
              W(cpld::kCount0 + 2, 0x00), W(cpld::kControl, 0x00), W(cpld::kConfig, 0x00),
              W(cpld::kExtPin0, 0x30), W(cpld::kExtPin1, 0x1B), W(cpld::kExtPin1, 0x9B)}));
  EXPECT_TRUE(board_.cpld().backlight());
}

TEST_F(AcquisitionTest, PointCountAndPreTriggerTime) {
  struct Case {
    const char* what;
    FunctionalState host;
    uint8_t sync, scale, ratio, mode;
    uint16_t position;
    uint32_t decimation, argument, points, pre_trigger;
  };
  // With a trigger the points are those right of the cursor, (399 - position) / scale rounded up:
  // 379 / 5 = 75.8 gives 76. The pre-trigger times fit decimation * (position - 9) * 10 / 500 in
  // whole numbers, less 1 except in the min/max row, and at least 1: 99 * 110 / 500 = 21, so 20
  // there and 21 for min/max.
  const Case cases[] = {
      {"free running", DISABLE, 0, 1, 1, 0, 20, 99, 388, 388, 1},
      {"free running, magnified", DISABLE, 0, 2, 1, 0, 20, 0, 388, 389, 1},
      {"trigger, decimation 99", DISABLE, 1, 1, 1, 0, 20, 99, 388, 379, 20},
      {"trigger, decimation 0", DISABLE, 1, 1, 1, 0, 20, 0, 388, 379, 1},
      {"trigger, min/max: not doubled", DISABLE, 2, 1, 2, 2, 20, 99, 388, 379, 21},
      {"trigger, magnified by 5", DISABLE, 1, 5, 1, 0, 20, 0, 388, 76, 1},
      {"trigger, magnified by 2", DISABLE, 1, 2, 1, 0, 200, 0, 388, 100, 1},
      // 16777215 * 3800 wraps to 3623874856 in 32 bits.
      {"trigger, products wrap", DISABLE, 1, 1, 1, 0, 389, 0xFFFFFF, 388, 10, 7247748},
      {"PC mode", ENABLE, 1, 2, 1, 0, 20, 99, 1024, 1024, 77},
  };
  for (const Case& c : cases) {
    HostMode = c.host;
    gOSC_MODE.oscSync = c.sync;
    Swip_Scale = c.scale;
    oscNumPoints_Ratio = c.ratio;
    InterpolationMODE = c.mode;
    trigPosX_cursor.Position = c.position;
    Set_Decimation(c.decimation);
    // A marker value: in PC mode it must still be 77 afterwards, which shows that Set_numPoints
    // leaves the pre-trigger time alone there, while the other rows must overwrite it.
    preTrigger_time = 77;
    Set_numPoints(c.argument);
    EXPECT_EQ(Get_numPoints(), c.points) << c.what;
    EXPECT_EQ(preTrigger_time, c.pre_trigger) << c.what;
  }
}

TEST_F(AcquisitionTest, AnalogTriggerBytes) {
  struct Case {
    const char* what;
    uint8_t source, mode;
    uint16_t high, low;
    uint8_t position, r3, r4, r8;
  };
  const Case cases[] = {
      {"A Rise", 0, 0, 120, 100, 155, 0xFF, 93, 0x02},
      {"A Fall", 0, 1, 120, 100, 155, 93, 0x00, 0x02},
      {"A IN Win", 0, 2, 120, 100, 155, 93, 73, 0x06},
      {"A OUT Win", 0, 3, 120, 100, 155, 93, 73, 0x02},
      {"A other mode", 0, 7, 120, 100, 155, 0x00, 0x00, 0x02},
      {"B Rise, folded below the zero", 1, 0, 20, 100, 214, 0xFF, 66, 0x03},
      {"A Rise, reduced to 8 bits", 0, 0, 226, 100, 65, 0xFF, 33, 0x02},
  };
  for (const Case& c : cases) {
    EPM570_Write_Register(cpld::kConfig, 0xC6);  // digital, combination, window, trigger on
    gOSC_MODE.oscSYNC_Sourse = c.source;
    gOSC_MODE.oscSyncMode = c.mode;
    Height_Y_cursor.Position = c.high;
    Low_Y_cursor.Position = c.low;
    (c.source == 0 ? INFO_A : INFO_B).Position = c.position;
    Set_Trigger();
    EXPECT_EQ(board_.cpld().reg(cpld::kTrigHigh), c.r3) << c.what;
    EXPECT_EQ(board_.cpld().reg(cpld::kTrigLow), c.r4) << c.what;
    EXPECT_EQ(board_.cpld().reg(cpld::kConfig), c.r8 | 0x40) << c.what;
    EXPECT_EQ(EPM570_cnfPin_DATA, c.r8 | 0x40) << c.what;
  }
  // One whole byte per change, then the levels, then register 8 read back.
  EPM570_Write_Register(cpld::kConfig, 0x82);
  writes_.clear();
  gOSC_MODE.oscSYNC_Sourse = 0;
  gOSC_MODE.oscSyncMode = 2;
  Height_Y_cursor.Position = 120;
  Low_Y_cursor.Position = 100;
  INFO_A.Position = 155;
  Set_Trigger();
  EXPECT_EQ(written(),
            (Writes{W(cpld::kConfig, 0x02), W(cpld::kConfig, 0x02), W(cpld::kConfig, 0x06),
                    W(cpld::kTrigHigh, 0x5D), W(cpld::kTrigLow, 0x49)}));
  // An unknown source only switches to analog.
  EPM570_Write_Register(cpld::kConfig, 0x82);
  writes_.clear();
  gOSC_MODE.oscSYNC_Sourse = 3;
  Set_Trigger();
  EXPECT_EQ(written(), (Writes{W(cpld::kConfig, 0x02)}));
}

TEST_F(AcquisitionTest, DigitalTriggerBytes) {
  struct Case {
    const char* what;
    uint8_t mode;
    FunctionalState rise, fall;
    uint8_t r3, r4, r8;
  };
  // Condition 0x81, difference 0x81 (0x10 for the combinations).
  const Case cases[] = {
      {"Cond", 0, DISABLE, DISABLE, 0x81, 0x00, 0xC2},
      {"Diff rising", 1, ENABLE, DISABLE, 0x81, 0x81, 0xC2},
      {"Diff falling", 1, DISABLE, ENABLE, 0x81, 0x7E, 0xC2},
      {"C or D", 2, DISABLE, DISABLE, 0x7E, 0x10, 0x82},
      {"C and D", 3, DISABLE, DISABLE, 0x7E, 0x10, 0xC2},
      {"other mode: bit 6 kept", 9, DISABLE, DISABLE, 0x00, 0x00, 0x82},
  };
  gOSC_MODE.oscSYNC_Sourse = 2;
  ConditionState_Sync_Var = 0x81;
  for (const Case& c : cases) {
    EPM570_Write_Register(cpld::kConfig, 0x02);
    EPM570_Write_Register(cpld::kTrigHigh, 0x55);
    EPM570_Write_Register(cpld::kTrigLow, 0x55);
    DifferentState_Sync_Var = c.mode >= 2 ? 0x10 : 0x81;
    DifferentState_Sync_Rise = c.rise;
    DifferentState_Sync_Fall = c.fall;
    gOSC_MODE.oscSyncMode = c.mode;
    Set_Trigger();
    EXPECT_EQ(board_.cpld().reg(cpld::kTrigHigh), c.r3) << c.what;
    EXPECT_EQ(board_.cpld().reg(cpld::kTrigLow), c.r4) << c.what;
    EXPECT_EQ(board_.cpld().reg(cpld::kConfig), c.r8) << c.what;
  }
  // Without one edge direction nothing is written at all.
  gOSC_MODE.oscSyncMode = 1;
  for (FunctionalState both : {DISABLE, ENABLE}) {
    DifferentState_Sync_Rise = DifferentState_Sync_Fall = both;
    writes_.clear();
    Set_Trigger();
    EXPECT_TRUE(writes_.empty());
  }
  EPM570_Write_Register(cpld::kConfig, 0x42);
  writes_.clear();
  gOSC_MODE.oscSyncMode = 2;
  Set_Trigger();
  EXPECT_EQ(written(), (Writes{W(cpld::kConfig, 0x02), W(cpld::kConfig, 0x82),
                               W(cpld::kTrigHigh, 0x7E), W(cpld::kTrigLow, 0x10)}));
}

TEST_F(AcquisitionTest, SyncInputAndBacklightChangeOneBitEach) {
  struct Case {
    const char* what;
    void (*call)();
    Writes expected;
  };
  EPM570_Write_Register(cpld::kConfig, 0x00);
  EPM570_Write_Register(cpld::kExtPin0, 0x00);
  EPM570_Write_Register(cpld::kExtPin1, 0x80);
  gOSC_MODE.oscSYNC_Sourse = 0;
  gOSC_MODE.oscSyncMode = 0;
  INFO_A.Position = 155;
  Height_Y_cursor.Position = 120;
  const Case cases[] = {
      {"Sync on",
       [] { EPM570_Sync(1); },
       {W(cpld::kConfig, 0x02), W(cpld::kConfig, 0x02), W(cpld::kConfig, 0x02),
        W(cpld::kConfig, 0x02), W(cpld::kTrigHigh, 0xFF), W(cpld::kTrigLow, 0x5D)}},
      {"Sync 2", [] { EPM570_Sync(2); }, {}},
      {"Sync off",
       [] { EPM570_Sync(0); },
       {W(cpld::kConfig, 0x00), W(cpld::kConfig, 0x00), W(cpld::kConfig, 0x00),
        W(cpld::kConfig, 0x00), W(cpld::kTrigHigh, 0xFF), W(cpld::kTrigLow, 0x5D)}},
      {"B DC", [] { Set_Input(1, 2); }, {W(cpld::kExtPin0, 0x08)}},
      {"other channel is A", [] { Set_Input(7, 2); }, {W(cpld::kExtPin0, 0x0C)}},
      {"B AC", [] { Set_Input(1, 1); }, {W(cpld::kExtPin0, 0x04)}},
      {"coupling off: nothing", [] { Set_Input(0, 0); }, {}},
      {"backlight off", [] { EPM570_ChangeBackLight(0); }, {W(cpld::kExtPin1, 0x00)}},
      {"backlight 5: nothing", [] { EPM570_ChangeBackLight(5); }, {}},
      {"backlight on", [] { EPM570_ChangeBackLight(1); }, {W(cpld::kExtPin1, 0x80)}},
  };
  for (const Case& c : cases) {
    writes_.clear();
    c.call();
    EXPECT_EQ(written(), c.expected) << c.what;
  }
  EXPECT_EQ(gOSC_MODE.oscPreHistory, 0);
  EPM570_Sync(1);
  EXPECT_EQ(gOSC_MODE.oscPreHistory, 1);
  EXPECT_TRUE(board_.cpld().backlight());
  board_.cpld().set_keys(27);
  EXPECT_EQ(EPM570_Read_Keys(), 27);
}

// A free-running capture: its register writes, the lines and the key scan's
// mask at each of them, and its waits.
TEST_F(AcquisitionTest, CaptureCycleOrder) {
  gChannel_B.EN = 0;
  Set_Decimation(0);
  Set_numPoints(388);
  writes_.clear();
  ASSERT_EQ(bounded_write_sram(), 2);
  EXPECT_EQ(wrSRAM, 2);
  EXPECT_EQ(written(),
            (Writes{W(cpld::kExtPin1, 0xC0), W(cpld::kExtPin0, 0x01), W(cpld::kControl, 0x01),
                    W(cpld::kControl, 0x03), W(cpld::kControl, 0x00), W(cpld::kExtPin1, 0x80),
                    W(cpld::kExtPin0, 0x00)}));
  const bool scan[] = {false, false, false, false, false, false, false};
  const bool amp_a[] = {true, true, true, true, false, false, false};
  for (size_t i = 0; i < writes_.size(); ++i) {
    EXPECT_EQ(writes_[i].key_scan_enabled, scan[i]) << i;
    EXPECT_EQ(writes_[i].amp_a, amp_a[i]) << i;
    EXPECT_FALSE(writes_[i].amp_b) << i;  // channel B is off
  }
  EXPECT_TRUE(board_.nvic().enabled(TIM2_IRQn));
  EXPECT_GE(writes_[2].at - writes_[1].at, board::ms(1));
  EXPECT_GE(writes_[3].at - writes_[2].at, board::us(1));
  EXPECT_EQ(board_.cpld().captures_completed(), 1u);
}

// A short capture started ahead turns its front end on and starts only once
// that has settled: when the drawing asks after it (Continue_Capture_Ahead),
// or when it is taken. Whatever the moment of either, against the phase of
// the TIM2 count that times it, the start comes 1 ms or more after the front
// end came on, and no later than needed when it is taken.
TEST_F(AcquisitionTest, CaptureStartedAheadStartsOnlyAfterItsFrontEndSettled) {
  gChannel_B.EN = 0;
  Set_Decimation(7);  // 2us/Div: 388 points in 31 us
  Set_numPoints(388);
  Allow_Capture_Ahead(ENABLE);
  int started_by_continue = 0, cases = 0;
  for (board::Time gap = 0; gap < board::us(2600); gap += board::us(23)) {
    for (const bool ask : {false, true}) {
      writes_.clear();
      Start_Capture_Ahead();
      ASSERT_EQ(written(), (Writes{W(cpld::kExtPin1, 0xC0), W(cpld::kExtPin0, 0x01)})) << gap;
      board_.clock().advance(gap);
      if (ask) Continue_Capture_Ahead();
      const board::Time taken = board_.clock().now();
      const size_t before_take = writes_.size();
      const auto deadline = board_.clock().schedule_in(board::ms(500), [] { wrSRAM = 0; });
      ASSERT_EQ(Take_Capture(), 2) << gap;
      board_.clock().cancel(deadline);
      ASSERT_EQ(written(),
                (Writes{W(cpld::kExtPin1, 0xC0), W(cpld::kExtPin0, 0x01), W(cpld::kControl, 0x01),
                        W(cpld::kControl, 0x03), W(cpld::kControl, 0x00), W(cpld::kExtPin1, 0x80),
                        W(cpld::kExtPin0, 0x00)}))
          << gap;
      const board::Time on = writes_[0].at, start = writes_[2].at;
      EXPECT_GE(start - on, board::ms(1)) << "gap " << gap << (ask ? " asked" : "");
      started_by_continue += before_take > 2;
      // Taken before it settled: it waits at most 1 ms more.
      if (before_take == 2) EXPECT_LE(start - taken, board::ms(1) + board::us(5)) << gap;
      ++cases;
    }
  }
  Allow_Capture_Ahead(DISABLE);
  // Both roads were taken: started while asked after, and started when taken.
  EXPECT_GT(started_by_continue, cases / 4);
  EXPECT_LT(started_by_continue, cases / 2);
}

// A long capture (1 ms/div) to be started ahead turns the front end on
// again as the last one ends, so that the read-out runs in its settling: the
// next one starts 1 ms after that and hardly later. One that is not started
// in the pass has its front end switched off when the pass ends.
TEST_F(AcquisitionTest, LongCaptureSettlesWhileTheLastIsReadOut) {
  gChannel_B.EN = 0;
  Set_Decimation(3999);  // 1ms/Div: 388 points of 40 us
  Set_numPoints(388);
  Allow_Capture_Ahead(ENABLE);
  for (board::Time gap = 0; gap < board::us(1300); gap += board::us(37)) {
    for (const bool start : {true, false}) {
      writes_.clear();
      const auto deadline = board_.clock().schedule_in(board::ms(500), [] { wrSRAM = 0; });
      ASSERT_EQ(Take_Capture(), 2);
      board_.clock().cancel(deadline);
      const size_t taken = writes_.size();
      ASSERT_GE(taken, 5u);
      EXPECT_EQ(writes_[taken - 2].text, "12=0xC0") << gap;
      EXPECT_EQ(writes_[taken - 1].text, "11=0x01") << gap;
      EXPECT_TRUE(writes_[taken - 1].amp_a);
      const board::Time on = writes_[taken - 2].at;
      Read_SRAM();
      board_.clock().advance(gap);
      if (!start) {
        Allow_Capture_Ahead(DISABLE);
        ASSERT_EQ(writes_.size(), taken + 5) << gap;  // read-out 8, 8; off 13, 12, 11
        EXPECT_EQ(writes_.back().text, "11=0x00");
        EXPECT_FALSE(writes_.back().amp_a);
        Allow_Capture_Ahead(ENABLE);
        continue;
      }
      const size_t before = writes_.size();
      Start_Capture_Ahead();
      ASSERT_EQ(writes_.size(), before + 2) << gap;
      EXPECT_EQ(writes_[before].text, "13=0x01");
      const board::Time started = writes_[before].at;
      EXPECT_GE(started - on, board::ms(1)) << gap;
      // Whatever the read-out took, no more than a TIM2 count (139 us) past
      // 1 ms, and the start's own bus cycle; at once when it has settled.
      EXPECT_LE(started - on, std::max(board::ms(1), board::us(500) + gap) + board::us(150))
          << gap;
    }
  }
  Allow_Capture_Ahead(DISABLE);
}

TEST_F(AcquisitionTest, PreTriggerWaitSeparatesStartAndArm) {
  gOSC_MODE.oscSync = 1;
  trigPosX_cursor.Position = 20;
  Set_Decimation(99);
  Set_numPoints(388);
  ASSERT_EQ(preTrigger_time, 20u);
  EPM570_Write_Register(cpld::kConfig, 0x00);  // the CPLD's trigger off: no wait for a level
  writes_.clear();
  ASSERT_EQ(bounded_write_sram(), 2);
  EXPECT_GE(writes_[3].at - writes_[2].at, board::us(20));
  EXPECT_LT(writes_[3].at - writes_[2].at, board::us(25));
}

// The read-out steps the memory once per read, or twice with every other
// pair passed over.
TEST_F(AcquisitionTest, ReadOutFillsTheTraceIndicesNewestFirst) {
  struct Case {
    const char* what;
    uint16_t right;
    uint8_t mode, ratio;
    uint32_t sweep;
    int filled, rs_edges;
  };
  const Case cases[] = {
      {"narrow area", 304, 0, 1, 0, 294, 294},
      {"full area", 399, 0, 1, 0, 389, 389},
      {"every other pair", 399, 0, 1, 9, 389, 778},
      {"min/max", 399, 2, 2, 9, 777, 777},
  };
  int edges = 0;
  board_.gpioc().on_change(6, [&](bool high) { edges += high && board_.gpioc().level(7); });
  for (const Case& c : cases) {
    rightLimit = c.right;
    InterpolationMODE = c.mode;
    oscNumPoints_Ratio = c.ratio;
    gOSC_MODE.oscSweep = c.sweep;
    Set_Decimation(c.sweep);
    Set_numPoints(388);
    ASSERT_EQ(bounded_write_sram(), 2);
    std::fill(std::begin(INFO_A.DATA), std::end(INFO_A.DATA), int8_t{85});
    std::fill(std::begin(INFO_B.DATA), std::end(INFO_B.DATA), int8_t{85});
    edges = 0;
    Read_SRAM();
    // Both inputs at 0 V on the uncorrected 50 V row: well away from 85.
    const auto filled = [&](const int8_t* d) {
      return static_cast<int>(std::count_if(d, d + 800, [](int8_t s) { return s != 85; }));
    };
    EXPECT_EQ(filled(INFO_A.DATA), c.filled) << c.what;
    EXPECT_EQ(filled(INFO_B.DATA), c.filled) << c.what;
    EXPECT_EQ(INFO_A.DATA[c.filled], 85) << c.what;
    EXPECT_NE(INFO_A.DATA[c.filled - 1], 85) << c.what;
    EXPECT_EQ(edges, c.rs_edges) << c.what;
  }
  EXPECT_TRUE(board_.nvic().enabled(TIM2_IRQn));
  EXPECT_EQ(board_.cpld().reg(cpld::kConfig) & 0x08, 0);
}

}  // namespace
