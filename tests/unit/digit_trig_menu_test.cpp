// The digital trigger menu at the bus: the condition and difference digits,
// the shared edge flags, the row labels and the way back.
#include "trig_fixture.h"
#include "hw/cpld_map.h"

namespace {

namespace cpld = hw::cpld;
using support::W;

class DigitTrigMenuTest : public TrigTest {
 protected:
  static constexpr uint16_t kSet = 0xF904;
  static constexpr uint16_t kZero = 0x0160;
  static constexpr uint16_t kLabelOther = 0x94B2;

  // The trigger menu on "Digital", then OK: the digit window on its last digit.
  void SetUp() override {
    TrigTest::SetUp();
    OpenTrigMenu();
    Presses(KEY_RIGHT, 2);
    ASSERT_STREQ(btnSync_Sourse.Text, "Digital");
  }
  void OpenDigits() {
    Press(KEY_OK);
    ASSERT_EQ(pMenu, &DigitTrigMenu);
    ASSERT_EQ(DigitTrigMenu.Indx, 15);
  }
  // The mode button's Right steps the digital modes: 1 "Diff".
  void DigitalMode(int steps) {
    Press(KEY_UP);
    Presses(KEY_RIGHT, steps);
    Press(KEY_DOWN);
  }
  bool AreaHolds(Rect r, uint16_t color) {
    for (int y = r.y0; y <= r.y1; ++y)
      for (int x = r.x0; x <= r.x1; ++x)
        if (at(x, y) == color) return true;
    return false;
  }
};

TEST_F(DigitTrigMenuTest, ConditionDigitsAreTheBitsFromTheLeft) {
  OpenDigits();
  Presses(KEY_LEFT, 15);
  ASSERT_EQ(btn, &btnCondDigit_0);
  Writes();
  Press(KEY_UP);
  EXPECT_EQ(ConditionState_Sync_Var, 0x80);
  EXPECT_STREQ(btnCondDigit_0.Text, "1");
  EXPECT_EQ(btnCondDigit_0.Color, kSet);
  // "Cond": the condition byte and 0 (Set_Trigger after the edit).
  const auto w = Writes();
  ASSERT_GE(w.size(), 2u);
  EXPECT_EQ(w[w.size() - 2], W(cpld::kTrigHigh, 0x80));
  EXPECT_EQ(w.back(), W(cpld::kTrigLow, 0x00));

  Press(KEY_DOWN);
  EXPECT_EQ(ConditionState_Sync_Var, 0x00);
  EXPECT_STREQ(btnCondDigit_0.Text, "0");
  EXPECT_EQ(btnCondDigit_0.Color, kZero);
  EXPECT_EQ(board_.cpld().reg(hw::cpld::kTrigHigh), 0x00);

  Press(KEY_LEFT);  // from the first digit round to the last
  EXPECT_EQ(btn, &btnDiffDigit_7);
  Presses(KEY_LEFT, 8);
  ASSERT_EQ(btn, &btnCondDigit_7);
  Press(KEY_UP);
  EXPECT_EQ(ConditionState_Sync_Var, 0x01);
  EXPECT_EQ(board_.cpld().reg(hw::cpld::kTrigHigh), 0x01);
  EXPECT_EQ(pnt_State_Sync_Var, &ConditionState_Sync_Var);
}

TEST_F(DigitTrigMenuTest, DifferenceDigitCyclesThroughTheSharedEdgeFlags) {
  DigitalMode(1);
  ASSERT_STREQ(btnTrigg_Mode_sync.Text, "Diff");
  OpenDigits();
  const struct {
    uint8_t key;
    const char* text;
    uint16_t color;
    uint8_t var;
    FunctionalState rise, fall;
    std::string reg3;  // empty: nothing sent
    std::string reg4;
  } steps[] = {
      {KEY_UP, "}", kSet, 0x01, ENABLE, DISABLE, W(cpld::kTrigHigh, 0x01), W(cpld::kTrigLow, 0x01)},
      {KEY_DOWN, "-", kOrange, 0x00, DISABLE, DISABLE, "", ""},
      {KEY_DOWN, "{", kSet, 0x01, DISABLE, ENABLE, W(cpld::kTrigHigh, 0x01),
       W(cpld::kTrigLow, 0xFE)},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.text);
    Writes();
    Press(s.key);
    EXPECT_STREQ(btnDiffDigit_7.Text, s.text);
    EXPECT_EQ(btnDiffDigit_7.Color, s.color);
    EXPECT_EQ(DifferentState_Sync_Var, s.var);
    EXPECT_EQ(DifferentState_Sync_Rise, s.rise);
    EXPECT_EQ(DifferentState_Sync_Fall, s.fall);
    const auto w = Writes();
    if (s.reg3.empty()) {
      // "Diff" without an edge: Set_Trigger sends nothing.
      EXPECT_TRUE(w.empty());
    } else {
      ASSERT_GE(w.size(), 2u);
      EXPECT_EQ(w[w.size() - 2], s.reg3);
      EXPECT_EQ(w.back(), s.reg4);
    }
  }
  EXPECT_EQ(pnt_State_Sync_Var, &DifferentState_Sync_Var);

  // Up on a second digit while the edge falls clears that digit and both
  // flags; the first digit keeps its mark and its bit.
  Press(KEY_LEFT);
  Press(KEY_UP);
  EXPECT_STREQ(btnDiffDigit_6.Text, "-");
  EXPECT_EQ(btnDiffDigit_6.Color, kOrange);
  EXPECT_EQ(DifferentState_Sync_Var, 0x01);
  EXPECT_EQ(DifferentState_Sync_Rise, DISABLE);
  EXPECT_EQ(DifferentState_Sync_Fall, DISABLE);
  EXPECT_STREQ(btnDiffDigit_7.Text, "{");
}

TEST_F(DigitTrigMenuTest, RowLabelsAppearWithTheFirstEditAndMarkTheEditedRow) {
  const Rect condition{159, 184, 232, 200}, different{159, 164, 232, 180};
  OpenDigits();
  EXPECT_FALSE(AreaHolds(condition, 0xFFFF));
  EXPECT_FALSE(AreaHolds(different, kLabelOther));
  Press(KEY_UP);  // a difference digit
  EXPECT_TRUE(AreaHolds(different, 0xFFFF));
  EXPECT_TRUE(AreaHolds(condition, kLabelOther));
  EXPECT_FALSE(AreaHolds(condition, 0xFFFF));
  EXPECT_EQ(font, &timesNewRoman12ptFontInfo);
}

TEST_F(DigitTrigMenuTest, RightOnTheLastDigitDoesNothing) {
  OpenDigits();
  Writes();
  const uint64_t pixels = board_.lcd().pixels();
  Press(KEY_RIGHT);
  EXPECT_EQ(DigitTrigMenu.Indx, 15);
  EXPECT_EQ(btn, &btnDiffDigit_7);
  EXPECT_EQ(pMenu, &DigitTrigMenu);
  EXPECT_EQ(board_.lcd().pixels(), pixels);
  EXPECT_TRUE(Writes().empty());
}

TEST_F(DigitTrigMenuTest, OkClosesToTheSourceButtonAndDownThenClosesToTrig) {
  OpenDigits();
  Press(KEY_UP);
  Press(KEY_OK);
  EXPECT_EQ(pMenu, &TrigMenu);
  EXPECT_EQ(btn, &btnSync_Sourse);
  EXPECT_TRUE(LooksActive(btnSync_Sourse));
  EXPECT_EQ(at(240, 190), Verify_Grid_Match(240, 190));  // the window is cleared
  EXPECT_EQ(at(240, 170), Verify_Grid_Match(240, 170));
  // The patterns and digits stay as edited.
  EXPECT_EQ(DifferentState_Sync_Var, 0x01);
  EXPECT_STREQ(btnDiffDigit_7.Text, "}");

  Press(KEY_DOWN);
  EXPECT_EQ(pMenu, &gInterfaceMenu);
  EXPECT_EQ(btn, &btnTRIG);
  EXPECT_TRUE(LooksActive(btnTRIG));
  EXPECT_EQ(at(300, 60), Verify_Grid_Match(300, 60));
}

TEST_F(DigitTrigMenuTest, AfterClosingTheNextUpMovesFromTheSourceButton) {
  OpenDigits();
  Press(KEY_OK);
  Press(KEY_UP);
  EXPECT_EQ(btn, &btnTrigg_Mode_sync);
  EXPECT_TRUE(LooksActive(btnTrigg_Mode_sync));
  EXPECT_TRUE(LooksNormal(btnSync_Sourse));
}

TEST_F(DigitTrigMenuTest, DigitsKeepTheirStateWhenTheMenuOpensAgain) {
  OpenDigits();
  Presses(KEY_LEFT, 15);
  Press(KEY_UP);
  Press(KEY_OK);
  OpenDigits();
  EXPECT_STREQ(btnCondDigit_0.Text, "1");
  EXPECT_EQ(at(btnCondDigit_0.Left + 1, btnCondDigit_0.Lower), kSet);  // the body's first row
  EXPECT_EQ(ConditionState_Sync_Var, 0x80);
}

}  // namespace
