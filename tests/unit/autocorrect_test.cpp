// The automatic zero correction against the front-end model's hidden zeros,
// 0 V at the input.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "AutoCorrectCH.h"
#include "Clip.h"
#include "EPM570.h"
#include "Font.h"
#include "Processing_and_output.h"
#include "Trig_Menu.h"
#include "User_Interface.h"
#include "scope_screen_fixture.h"
#include "hw/cpld_map.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;

class AutoCorrectTest : public ScopeScreenTest {
 protected:
  static constexpr uint16_t kOld = 333;  // every row's compare value before the run

  void SetUp() override {
    ScopeScreenTest::SetUp();
    board_.front_a().set_signal(board::Wave::Dc, 0, 0, 0);
    board_.front_b().set_signal(board::Wave::Dc, 0, 0, 0);
    for (auto& v : INFO_A.Zero_PWM_values) v = kOld;
    INFO_A.Div = 7;
    TIM_SetCompare4(TIM3, kOld);
    Change_AnalogDivider(0, 7);
    writes_.clear();
    board_.lcd().on_pixel([this](int x, int y, uint16_t c) {
      // The status field at (rightLimit - 60, uy - 37) = (339, 184).
      if (c == 0xF800 && x >= 339 && x < 394 && y >= 184 && y < 198)
        red_status_[board_.front_a().row()].insert({x, y});
    });
  }

  struct Span {
    int lo, hi;
  };
  // The lowest and highest of channel A's samples at `compare`, on the row
  // selected now.
  Span SamplesAt(uint16_t compare) {
    SetCompareA(compare);
    EXPECT_EQ(bounded_write_sram(), 2);
    Read_SRAM();
    EXPECT_NEAR(board_.front_a().offset_counts(), compare, 0.01);
    Span s = {127, -128};
    for (int i = 0; i < 388; ++i) {
      s.lo = std::min<int>(s.lo, INFO_A.DATA[i]);
      s.hi = std::max<int>(s.hi, INFO_A.DATA[i]);
    }
    return s;
  }

  // With the settling time the correction allows itself.
  void SetCompareA(uint16_t compare) {
    TIM_SetCompare4(TIM3, compare);
    delay_ms(10);
  }

  int Captures() {
    int n = 0;
    for (const auto& w : written())
      if (w.rfind("13=", 0) == 0) ++n;
    return n;
  }

  // The panel's area, once the run is over, shows the empty trace area and
  // the traces, nothing of the panel.
  void ExpectPanelGone() {
    for (int x = 249; x <= 398; ++x)
      for (int y = 153; y <= 215; ++y) {
        const uint16_t c = at(x, y);
        if (c == INFO_A.Color || c == INFO_B.Color) continue;
        ASSERT_EQ(c, Verify_Grid_Match(x, y)) << x << "," << y;
      }
  }

  std::map<int, Pixels> red_status_;
};

TEST_F(AutoCorrectTest, FullRunFindsEveryRowsZeroAndFailsTheUnreachableRow) {
  board_.front_a().set_true_zero(5, 1000);  // beyond 639: never reached
  board_.front_a().set_true_zero(2, 157);   // fits at the first step
  ButtonsBits = KEY_OK;
  const board::Time t0 = board_.clock().now();
  Auto_CorrectZ_CH(0);
  const board::Time t1 = board_.clock().now();
  ButtonsBits = KEY_NONE;
  std::printf("full run of channel A: %.3f s virtual\n",
              static_cast<double>(t1 - t0) / static_cast<double>(board::ms(1000)));

  // Back on its row with the row's (new) compare value.
  EXPECT_EQ(INFO_A.Div, 7);
  EXPECT_EQ(board_.front_a().row(), 7);
  EXPECT_EQ(TIM3->CCR4, INFO_A.Zero_PWM_values[7]);
  EXPECT_EQ(gChannel_A.EN, 1);
  EXPECT_EQ(gChannel_B.EN, 1);
  EXPECT_TRUE(board_.nvic().enabled(TIM2_IRQn));
  ExpectPanelGone();

  EXPECT_EQ(INFO_A.Zero_PWM_values[5], kOld);
  EXPECT_EQ(INFO_A.Zero_PWM_values[2], 152);
  // "Falure" in red in the status field while row 5 was searched, and red
  // nowhere in it on the other rows.
  ASSERT_EQ(red_status_.size(), 1u);
  ASSERT_EQ(red_status_.begin()->first, 5);
  const Pixels falure = red_status_[5];
  red_status_.clear();
  LCD_SetTextColor(0xF800);
  LCD_PutStrig(339, 184, 1, "Falure");
  EXPECT_EQ(red_status_[7], falure);

  for (uint8_t row = 0; row < 12; ++row) {
    if (row == 5) continue;
    const uint16_t v = INFO_A.Zero_PWM_values[row];
    Change_AnalogDivider(0, row);
    const Span at_v = SamplesAt(v);
    EXPECT_TRUE(at_v.lo >= 0 && at_v.hi <= 1)
        << "row " << row << " at " << v << ": " << at_v.lo << ".." << at_v.hi;
    // The first value of the upward search that fits.
    if (v > 152) {
      const Span below = SamplesAt(v - 1);
      EXPECT_GE(below.lo, 2) << "row " << row << " at " << v - 1;
    }

    // A 0 V trace drawn on this row lies on the zero line (Position) or
    // the row above it.
    SetCompareA(v);
    gChannel_B.EN = 0;
    pnt_gOSC_MODE->Condition = 1;
    Processing_CH_A();
    for (int x = leftLimit + 1; x < rightLimit - 2; ++x)
      for (int y = lowerLimit + 6; y <= upperLimit - 6; ++y)
        if (at(x, y) == INFO_A.Color)
          ASSERT_TRUE(y == INFO_A.Position || y == INFO_A.Position + 1)
              << "row " << row << " column " << x << " at " << y;
  }
}

TEST_F(AutoCorrectTest, LeftHeldAtTheStartSearchesNothingAndRestores) {
  TIM_SetCompare4(TIM3, 400);  // trimmed away from the row's value
  board_.cpld().set_keys(KEY_LEFT);
  ButtonsBits = KEY_OK;
  Auto_CorrectZ_CH(0);
  ButtonsBits = KEY_NONE;
  board_.cpld().set_keys(KEY_NONE);
  EXPECT_EQ(Captures(), 0);
  for (int row = 0; row < 12; ++row) EXPECT_EQ(INFO_A.Zero_PWM_values[row], kOld) << row;
  EXPECT_EQ(INFO_A.Div, 7);
  EXPECT_EQ(board_.front_a().row(), 7);
  EXPECT_EQ(TIM3->CCR4, kOld);
  EXPECT_TRUE(board_.nvic().enabled(TIM2_IRQn));
  ExpectPanelGone();
}

// LEFT pressed once channel B's row 1 is under way: row 0 keeps its new
// value, row 1 and the rest their old ones. Channel A, "OFF" before, is off
// again after.
TEST_F(AutoCorrectTest, LeftDuringARunKeepsTheRowsDone) {
  for (auto& v : INFO_B.Zero_PWM_values) v = kOld;
  INFO_B.Div = 3;
  TIM_SetCompare3(TIM3, kOld);
  Change_AnalogDivider(1, 3);
  gChannel_A.EN = 0;
  std::function<void()> watch = [this, &watch] {
    if (board_.front_b().row() == 1) {
      board_.cpld().set_keys(KEY_LEFT);
      return;
    }
    board_.clock().schedule_in(board::ms(5), watch);
  };
  board_.clock().schedule_in(board::ms(5), watch);
  ButtonsBits = KEY_OK;
  Auto_CorrectZ_CH(1);
  ButtonsBits = KEY_NONE;
  board_.cpld().set_keys(KEY_NONE);

  EXPECT_NE(INFO_B.Zero_PWM_values[0], kOld);
  for (int row = 1; row < 12; ++row) EXPECT_EQ(INFO_B.Zero_PWM_values[row], kOld) << row;
  for (int row = 0; row < 12; ++row) EXPECT_EQ(INFO_A.Zero_PWM_values[row], kOld) << row;
  EXPECT_EQ(INFO_B.Div, 3);
  EXPECT_EQ(board_.front_b().row(), 3);
  EXPECT_EQ(TIM3->CCR3, kOld);
  EXPECT_EQ(TIM3->CCR4, kOld);  // channel A's left alone
  EXPECT_EQ(gChannel_A.EN, 0);
  EXPECT_EQ(gChannel_B.EN, 1);
  ExpectPanelGone();

  // Row 0's value reads 0 V as sample 0 or 1 on channel B.
  Change_AnalogDivider(1, 0);
  TIM_SetCompare3(TIM3, INFO_B.Zero_PWM_values[0]);
  delay_ms(10);
  ASSERT_EQ(bounded_write_sram(), 2);
  Read_SRAM();
  for (int i = 0; i < 388; ++i) ASSERT_TRUE(INFO_B.DATA[i] == 0 || INFO_B.DATA[i] == 1) << i;
}

// In NORM the flat 0 V input never triggers: the run captures free-running
// (row 0 is found) and the trigger is armed again afterwards. LEFT once row 1
// is under way; at the latest after 2 s, which also ends a waiting capture.
TEST_F(AutoCorrectTest, TriggerModeDoesNotStallTheRun) {
  board_.front_a().set_true_zero(0, 160);  // found within a few steps
  pnt_gOSC_MODE->oscSync = 1;
  EPM570_Sync(1);
  ASSERT_EQ(board_.cpld().reg(hw::cpld::kConfig) & 0x02, 0x02);
  std::function<void()> watch = [this, &watch] {
    if (board_.front_a().row() == 1) {
      board_.cpld().set_keys(KEY_LEFT);
      return;
    }
    board_.clock().schedule_in(board::ms(5), watch);
  };
  board_.clock().schedule_in(board::ms(5), watch);
  const auto deadline = board_.clock().schedule_in(board::ms(2000), [this] {
    board_.cpld().set_keys(KEY_LEFT);
    wrSRAM = 0;
  });
  ButtonsBits = KEY_OK;
  Auto_CorrectZ_CH(0);
  ButtonsBits = KEY_NONE;
  board_.clock().cancel(deadline);
  board_.cpld().set_keys(KEY_NONE);

  EXPECT_EQ(INFO_A.Zero_PWM_values[0], 155);  // 0 V reads round((160 - 155) / 4) = 1
  for (int row = 1; row < 12; ++row) EXPECT_EQ(INFO_A.Zero_PWM_values[row], kOld) << row;
  EXPECT_EQ(pnt_gOSC_MODE->oscSync, 1);
  EXPECT_EQ(pnt_gOSC_MODE->oscPreHistory, 1);
  EXPECT_EQ(board_.cpld().reg(hw::cpld::kConfig) & 0x02, 0x02);
  ExpectPanelGone();
  pnt_gOSC_MODE->oscSync = 0;
}

// The exit hint sits below the panel's background (uy - 67, rows 154 to
// 167 from x 249): a trace swinging over the whole screen must not run
// through it while the run draws the channel.
TEST_F(AutoCorrectTest, TraceStaysOutOfTheExitHint) {
  board_.front_a().set_signal(board::Wave::Triangle, 250000, 0.2, 0);
  int crossings = 0;
  // While the panel shows: its closing redraws the trace over the emptied area.
  auto panel_shown = [] {
    for (const Clip_Obj_TypeDef& o : ClipObjects)
      if (o.State == ENABLE && o.NumInd == 6) return true;
    return false;
  };
  board_.lcd().on_pixel([&](int x, int y, uint16_t c) {
    if (c == INFO_A.Color && x >= 249 && x < 360 && y >= 154 && y <= 167 && panel_shown())
      ++crossings;
  });
  const auto stop =
      board_.clock().schedule_in(board::ms(300), [this] { board_.cpld().set_keys(KEY_LEFT); });
  ButtonsBits = KEY_OK;
  Auto_CorrectZ_CH(0);
  ButtonsBits = KEY_NONE;
  board_.clock().cancel(stop);
  board_.cpld().set_keys(KEY_NONE);
  EXPECT_EQ(crossings, 0);
  ExpectPanelGone();
}

// The progress frame, white, from uy - 22 to uy - 6: uy is upperLimit - 5,
// or upperLimit - 20 under the trigger information line.
TEST_F(AutoCorrectTest, PanelSits15RowsLowerUnderTheInformationLine) {
  const struct {
    FunctionalState info;
    int bottom, top;
  } rows[] = {{DISABLE, 199, 215}, {ENABLE, 184, 200}};
  for (const auto& r : rows) {
    int lo = 240, hi = -1;
    board_.lcd().on_pixel([&](int x, int y, uint16_t c) {
      if (c == 0xFFFF && x == 300) lo = std::min(lo, y), hi = std::max(hi, y);
    });
    TriggShowInfo.Status = r.info;
    board_.cpld().set_keys(KEY_LEFT);
    ButtonsBits = KEY_OK;
    Auto_CorrectZ_CH(0);
    EXPECT_EQ(lo, r.bottom) << r.info;
    EXPECT_EQ(hi, r.top) << r.info;
  }
  TriggShowInfo.Status = DISABLE;
  board_.cpld().set_keys(KEY_NONE);
  ButtonsBits = KEY_NONE;
}

TEST_F(AutoCorrectTest, OnlyOkStartsIt) {
  const uint8_t keys[] = {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT};
  for (uint8_t k : keys) {
    ButtonsBits = k;
    Auto_CorrectZ_CH(0);
    EXPECT_TRUE(written().empty()) << int(k);
  }
  ButtonsBits = KEY_NONE;
  EXPECT_EQ(TIM3->CCR4, kOld);
}

// The bar's column 5 lies on the grid column 255: its dots stay where the
// grid has them.
TEST_F(AutoCorrectTest, ProgressColumnKeepsGridDots) {
  AutoCorrection_Upper_Y = 221;
  Fill_Progress(5, 0x332C);
  for (int y = 200; y <= 214; ++y) {
    const uint16_t grid = Verify_Grid_Match(255, y);
    EXPECT_EQ(at(255, y), grid == Active_BackColor ? 0x332C : grid) << y;
  }
  EXPECT_EQ(at(255, 200), 0x0000);
  EXPECT_EQ(at(255, 201), 0x332C);
}

}  // namespace
