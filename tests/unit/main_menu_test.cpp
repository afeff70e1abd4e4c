// The main menu's handlers: V/div, time base with the magnified settings,
// sweep mode, run/hold, coupling, and setCondition.
#include <cstring>
#include <string>

#include "Processing_and_output.h"
#include "ui_fixture.h"
#include "front_end.h"
#include "hw/cpld_map.h"

namespace {

// Each test starts with the highlight on MENU and drives the real handlers with key presses. It
// then checks both sides of the result: the firmware's own state and labels, and the registers
// that reached the CPLD and TIM3 models.
class MainMenuTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    DrawMainScreen();
  }
  // Moves the highlight from MENU to button `index` with Right.
  void GoTo(int index) {
    // Counts from MENU, so it works once per test, from the start position. Each Right also runs
    // handlers on the way: going past index 4 puts the scope into run, so a test that needs hold
    // further on must set it after this call. A failed ASSERT here leaves only the helper, not the
    // test.
    for (int i = 0; i < index; i++) Press(KEY_RIGHT);
    ASSERT_EQ(btn, gInterfaceMenu.Buttons[index]);
  }
  static std::string Label(const btnINFO& b) { return b.Text; }
  // Read back from the CPLD model rather than from gOSC_MODE, so a value that was computed but not
  // sent is noticed.
  uint32_t CpldDecimation() {
    return support::cpld_decimation(board_.cpld());
  }
  uint32_t CpldPoints() {
    return support::cpld_count(board_.cpld());
  }
};

TEST_F(MainMenuTest, VdivAStepsThroughTheRowsAndStopsAtBothEnds) {
  GoTo(1);
  // Two different offsets in the second and the last row to be reached, so the compare register
  // shows which row's entry was loaded.
  INFO_A.Zero_PWM_values[10] = 321;
  INFO_A.Zero_PWM_values[0] = 17;
  TraceCpld();
  Press(KEY_UP);  // already at 50 V/Div
  EXPECT_EQ(CpldWrites(), std::vector<std::string>{});
  EXPECT_EQ(Label(btnVDIV_A), "50 V/Div");
  EXPECT_EQ(INFO_A.Div, 11);

  struct Step {
    uint8_t div;
    const char* label;
    uint8_t mux;  // register 12 bits 0-2
  };
  // The select codes repeat: rows 10 and 4 both give 6, rows 9 and 3 both give 1. The code alone
  // does not identify a row, so Div and the label are checked with it.
  const Step down[] = {{10, "20 V/Div", 6}, {9, "10 V/Div", 1},  {8, "5.0 V/Div", 2},
                       {7, "2.0 V/Div", 0}, {6, "1.0 V/Div", 3}, {5, "0.5 V/Div", 4},
                       {4, "0.2 V/Div", 6}, {3, "0.1 V/Div", 1}, {2, "50mV/Div", 2},
                       {1, "20mV/Div", 0},  {0, "10mV/Div", 3}};
  for (const Step& s : down) {
    Press(KEY_DOWN);
    EXPECT_EQ(INFO_A.Div, s.div);
    EXPECT_EQ(Label(btnVDIV_A), s.label);
    EXPECT_EQ(board_.cpld().reg(hw::cpld::kExtPin1) & 0x07, s.mux) << s.label;
    if (s.div == 10) EXPECT_EQ(board_.tim3().ccr(4), 321u);
  }
  EXPECT_EQ(board_.tim3().ccr(4), 17u);
  // The trace has been running since before the walk, so the bottom stop is shown by an unchanged
  // count, not by an empty list.
  const auto writes = CpldWrites().size();
  Press(KEY_DOWN);  // already at 10mV/Div
  EXPECT_EQ(CpldWrites().size(), writes);
  EXPECT_EQ(Label(btnVDIV_A), "10mV/Div");
  EXPECT_EQ(pINFO, &INFO_A);
}

TEST_F(MainMenuTest, VdivBUsesItsOwnCompareRegisterAndSelectBits) {
  GoTo(2);
  INFO_B.Zero_PWM_values[10] = 555;
  Press(KEY_DOWN);
  EXPECT_EQ(INFO_B.Div, 10);
  EXPECT_EQ(Label(btnVDIV_B), "20 V/Div");
  EXPECT_EQ(board_.tim3().ccr(3), 555u);
  // B's select code sits in bits 3-5 of the register that holds A's in bits 0-2, hence the shift.
  // Row 10 gives 6 here as it does for A.
  EXPECT_EQ((board_.cpld().reg(hw::cpld::kExtPin1) >> 3) & 0x07, 6);
  EXPECT_EQ(INFO_A.Div, 11);
  EXPECT_EQ(pINFO, &INFO_B);
}

TEST_F(MainMenuTest, TimeBaseUpEntersTheMagnifiedSettingsAtDecimationZero) {
  GoTo(3);
  struct Step {
    uint8_t key;
    const char* label;
    uint8_t scale;
  };
  // The magnified settings all stay on row 0 and differ only in Swip_Scale: 250 ns / 2 = 125 ns, /
  // 5 = 50 ns, / 10 = 25 ns. The repeated 25 ns step is Up at the upper stop.
  const Step steps[] = {{KEY_UP, "125ns/Div", 2},   {KEY_UP, "50 ns/Div", 5},
                        {KEY_UP, "25 ns/Div", 10},  {KEY_UP, "25 ns/Div", 10},
                        {KEY_DOWN, "50 ns/Div", 5}, {KEY_DOWN, "125ns/Div", 2},
                        {KEY_DOWN, "250ns/Div", 1}};
  for (const Step& s : steps) {
    Press(s.key);
    EXPECT_EQ(Label(btnSWEEP), s.label);
    EXPECT_EQ(Swip_Scale, s.scale) << s.label;
    EXPECT_EQ(sweep_indx, 0);
    EXPECT_EQ(CpldDecimation(), 0u) << s.label;
    // Free running: 388 points, one more while magnified.
    EXPECT_EQ(CpldPoints(), s.scale > 1 ? 389u : 388u) << s.label;
  }
}

// A division is 25 columns of 10 ns x coefficient: it must be the time its label reads.
TEST(TimeBaseTable, EveryRowsDivisionIsTheTimeItsLabelReads) {
  struct Row {
    const char* label;
    uint64_t ns_per_div;
  };
  const Row rows[21] = {{"250ns/Div", 250},           {"500ns/Div", 500},
                        {"1us/Div", 1'000},           {"2us/Div", 2'000},
                        {"5us/Div", 5'000},           {"10us/Div", 10'000},
                        {"20us/Div", 20'000},         {"50us/Div", 50'000},
                        {"100us/Div", 100'000},       {"200us/Div", 200'000},
                        {"500us/Div", 500'000},       {"1ms/Div", 1'000'000},
                        {"2ms/Div", 2'000'000},       {"5ms/Div", 5'000'000},
                        {"10ms/Div", 10'000'000},     {"20ms/Div", 20'000'000},
                        {"50ms/Div", 50'000'000},     {"0.1 S/Div", 100'000'000},
                        {"0.2 S/Div", 200'000'000},   {"0.5 S/Div", 500'000'000},
                        {"1 S/Div", 1'000'000'000}};
  for (int i = 0; i < 21; ++i) {
    EXPECT_STREQ(sweep_text[i], rows[i].label) << "row " << i;
    // Row 0 needs coefficient 1 (25 x 10 x 1 = 250 ns), the last row 4,000,000 for one second.
    EXPECT_EQ(25ull * 10ull * sweep_coff[i], rows[i].ns_per_div) << rows[i].label;
  }
}

TEST_F(MainMenuTest, TimeBaseDownWalksEveryRowToOneSecond) {
  GoTo(3);
  struct Row {
    const char* label;
    uint32_t decimation;
  };
  // The decimation sent is the row's coefficient less one: 5us/Div is 20 times 250 ns, so 19 goes
  // out.
  const Row rows[] = {
      {"500ns/Div", 1},      {"1us/Div", 3},        {"2us/Div", 7},         {"5us/Div", 19},
      {"10us/Div", 39},      {"20us/Div", 79},      {"50us/Div", 199},      {"100us/Div", 399},
      {"200us/Div", 799},    {"500us/Div", 1999},   {"1ms/Div", 3999},      {"2ms/Div", 7999},
      {"5ms/Div", 19999},    {"10ms/Div", 39999},   {"20ms/Div", 79999},    {"50ms/Div", 199999},
      {"0.1 S/Div", 399999}, {"0.2 S/Div", 799999}, {"0.5 S/Div", 1999999}, {"1 S/Div", 3999999}};
  for (const Row& r : rows) {
    Press(KEY_DOWN);
    EXPECT_EQ(Label(btnSWEEP), r.label);
    EXPECT_EQ(gOSC_MODE.oscSweep, r.decimation);
    EXPECT_EQ(CpldDecimation(), r.decimation) << r.label;
  }
  // 3999999 is 0x3D08FF, spread over three registers with the low byte first.
  EXPECT_EQ(board_.cpld().reg(hw::cpld::kDecimation0), 0xFF);
  EXPECT_EQ(board_.cpld().reg(hw::cpld::kDecimation0 + 1), 0x08);
  EXPECT_EQ(board_.cpld().reg(hw::cpld::kDecimation0 + 2), 0x3D);
  // At the slowest row Down changes nothing but sends decimation and points again.
  TraceCpld();
  Press(KEY_DOWN);
  EXPECT_EQ(Label(btnSWEEP), "1 S/Div");
  EXPECT_EQ(sweep_indx, 20);
  // Registers 0-2 are the decimation again; 5-7 are the point count, low byte first: 0x000184 =
  // 388, the free-running value.
  EXPECT_EQ(CpldWrites(),
            (std::vector<std::string>{"0=0xff", "1=0x08", "2=0x3d", "5=0x84", "6=0x01", "7=0x00"}));
}

TEST_F(MainMenuTest, TimeBaseInMinMaxModeStopsAtFiveHundredNanoseconds) {
  GoTo(3);
  Press(KEY_DOWN);
  Press(KEY_DOWN);  // 1us/Div
  InterpolationMODE = 2;
  Press(KEY_UP);
  EXPECT_EQ(Label(btnSWEEP), "500ns/Div");
  // Row 0 and the magnified settings beyond it are out of reach in this mode, so the second Up
  // must leave row, scale and decimation as they were.
  Press(KEY_UP);
  EXPECT_EQ(Label(btnSWEEP), "500ns/Div");
  EXPECT_EQ(sweep_indx, 1);
  EXPECT_EQ(Swip_Scale, 1);
  EXPECT_EQ(CpldDecimation(), 1u);
}

TEST_F(MainMenuTest, TimeBaseIgnoresTheOtherKeys) {
  GoTo(3);
  TraceCpld();
  Press(KEY_OK);
  Press(KEY_LEFT);  // to the V/div B button; the time base saw only OK
  EXPECT_EQ(Label(btnSWEEP), "250ns/Div");
  // Only register 0, the low decimation byte, is looked for. Other writes, such as those of the
  // button Left arrives at, do not fail the test.
  for (const std::string& w : CpldWrites()) EXPECT_NE(w.substr(0, 2), "0=") << w;
}

TEST_F(MainMenuTest, SweepModeCyclesAndPutsTheScopeIntoRun) {
  GoTo(4);
  // Set after GoTo, because arriving on this button has already put the scope into run. The label
  // is set by hand to match, so the first step has to change both.
  gOSC_MODE.Condition = 0;
  btnRUN_HOLD.Text = "HOLD";
  struct Step {
    uint8_t key;
    const char* label;
    uint8_t sync;
  };
  // OK steps backwards like Down: from SING it gives NORM. Sync 1 and 2 both set bit 1 of the
  // config register, only 0 clears it.
  const Step steps[] = {{KEY_UP, "NORM", 1},   {KEY_UP, "SING", 2}, {KEY_UP, "NONE", 0},
                        {KEY_DOWN, "SING", 2}, {KEY_OK, "NORM", 1}, {KEY_DOWN, "NONE", 0}};
  for (const Step& s : steps) {
    Press(s.key);
    EXPECT_EQ(Label(btnSWEEP_MODE), s.label);
    EXPECT_EQ(gOSC_MODE.oscSync, s.sync);
    EXPECT_EQ(gOSC_MODE.Condition, 1);
    EXPECT_EQ(Label(btnRUN_HOLD), "RUN");
    EXPECT_EQ((board_.cpld().reg(hw::cpld::kConfig) >> 1) & 1, s.sync != 0 ? 1 : 0) << s.label;
  }
  EXPECT_EQ(btn, &btnSWEEP_MODE);
  EXPECT_TRUE(LooksActive(btnSWEEP_MODE));
  EXPECT_TRUE(LooksNormal(btnRUN_HOLD));
}

TEST_F(MainMenuTest, CrossingTheSweepModeButtonPutsTheScopeIntoRun) {
  // Hold is set before the walk this time: arriving with Right is enough to start the scope, with
  // no key pressed on the button itself.
  gOSC_MODE.Condition = 0;
  GoTo(4);
  EXPECT_EQ(gOSC_MODE.Condition, 1);
  EXPECT_EQ(Label(btnRUN_HOLD), "RUN");
}

TEST_F(MainMenuTest, RunHoldLabelsFollowTheKeys) {
  GoTo(7);
  struct Step {
    uint8_t key;
    const char* label;
    uint8_t condition;
    uint16_t active_color;
  };
  // OK toggles from the state it chose last, not from the current one.
  const Step steps[] = {{KEY_OK, "HOLD", 0, 0x8960},   {KEY_OK, "RUN", 1, 0xF800},
                        {KEY_DOWN, "HOLD", 0, 0x8960}, {KEY_OK, "HOLD", 0, 0x8960},
                        {KEY_UP, "RUN", 1, 0xF800},    {KEY_OK, "RUN", 1, 0xF800}};
  for (const Step& s : steps) {
    Press(s.key);
    EXPECT_EQ(Label(btnRUN_HOLD), s.label);
    EXPECT_EQ(gOSC_MODE.Condition, s.condition);
    EXPECT_EQ(btnRUN_HOLD.Active_Color, s.active_color);
    EXPECT_TRUE(LooksActive(btnRUN_HOLD));
  }
}

TEST_F(MainMenuTest, SetConditionRelabelsAndKeepsTheActiveButton) {
  GoTo(3);
  // Called while another button is active: RUN/HOLD must be redrawn in its normal look and the
  // highlight must return to the time base.
  setCondition(0);
  EXPECT_EQ(Label(btnRUN_HOLD), "HOLD");
  EXPECT_EQ(gOSC_MODE.Condition, 0);
  EXPECT_EQ(btn, &btnSWEEP);
  EXPECT_TRUE(LooksNormal(btnRUN_HOLD));
  EXPECT_TRUE(LooksActive(btnSWEEP));

  // The way from 3 to 7 crosses the sweep-mode button, which undoes the hold set above.
  for (int i = 0; i < 4; i++) Press(KEY_RIGHT);  // on to RUN/HOLD
  ASSERT_EQ(btn, &btnRUN_HOLD);
  setCondition(1);
  EXPECT_EQ(btn, &btnRUN_HOLD);
  setCondition(0);
  EXPECT_EQ(Label(btnRUN_HOLD), "HOLD");
  EXPECT_EQ(btn, &btnRUN_HOLD);
  EXPECT_TRUE(LooksActive(btnRUN_HOLD));
  // No remembered button may be left over once the calls are done.
  EXPECT_EQ(saved_btn, nullptr);
}

TEST_F(MainMenuTest, CouplingACyclesAcDcOffAndSwitchesTheChannel) {
  GoTo(8);
  struct Step {
    uint8_t key;
    const char* label;
    uint8_t en, dc_bit;
  };
  // OFF clears EN but keeps the coupling bit of the setting it came from: 1 when reached from DC,
  // 0 when reached from AC.
  const Step steps[] = {{KEY_UP, "DC ", 1, 1},
                        {KEY_UP, "OFF", 0, 1},
                        {KEY_UP, "AC ", 1, 0},
                        {KEY_DOWN, "OFF", 0, 0},
                        {KEY_DOWN, "DC ", 1, 1}};
  for (const Step& s : steps) {
    Press(s.key);
    EXPECT_EQ(Label(btnCHA_AC_DC), s.label);
    EXPECT_EQ(gChannel_A.EN, s.en) << s.label;
    EXPECT_EQ((board_.cpld().reg(hw::cpld::kExtPin0) >> 2) & 1, s.dc_bit) << s.label;
  }
  EXPECT_EQ(gChannel_B.EN, 1);
}

TEST_F(MainMenuTest, CouplingBReappliesOnTheNavigationKeys) {
  GoTo(9);  // Right arrived here
  EXPECT_EQ(Label(btnCHB_AC_DC), "AC ");
  // Changed behind the handler's back: label and coupling bit stay at AC until a navigation key
  // runs B's handler. Left runs A's, so B's bit 3 is still 0 after it; Right comes back to B and
  // applies index 2, DC.
  gChannel_B.INDX = 2;
  Press(KEY_LEFT);  // the highlight moves on; the handler of CHA re-applies A
  EXPECT_EQ(btn, &btnCHA_AC_DC);
  EXPECT_EQ(Label(btnCHA_AC_DC), "AC ");
  EXPECT_EQ((board_.cpld().reg(hw::cpld::kExtPin0) >> 3) & 1, 0);
  Press(KEY_RIGHT);
  EXPECT_EQ(Label(btnCHB_AC_DC), "DC ");
  EXPECT_EQ((board_.cpld().reg(hw::cpld::kExtPin0) >> 3) & 1, 1);
}

TEST_F(MainMenuTest, MeasUpDoesNothingWhileThePanelIsHidden) {
  GoTo(6);
  Press(KEY_UP);
  EXPECT_EQ(pMenu, &gInterfaceMenu);
  EXPECT_EQ(btn, &btnMEASURMENTS);
  EXPECT_EQ(gOSC_MODE.autoMeasurments, 0);
}

TEST_F(MainMenuTest, TrigOkHandsTheKeysToThePositionAndLevelMode) {
  GoTo(5);
  Press(KEY_OK);
  EXPECT_EQ(btnTRIG.Active_Color, 0xA9A0);
  EXPECT_TRUE(LooksActive(btnTRIG));
  // Change_Menu_Indx is the handler that moves the highlight, so while pMNU points elsewhere the
  // arrow keys no longer walk the menu.
  EXPECT_NE(pMNU, &Change_Menu_Indx);
}

}  // namespace
