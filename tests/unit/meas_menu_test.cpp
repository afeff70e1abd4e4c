// The measurement panel on the main screen: opened and closed with the MEAS
// button, its cursor menu, its two sets measured end to end from signals at
// the inputs, and its golden pictures. Keys go in through pMNU as the main
// loop hands them over. V/div row 3 (0.1 V/div) makes a sample step 4 mV.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "Font.h"
#include "Meas_Menu.h"
#include "Measurments.h"
#include "Processing_and_output.h"
#include "User_Interface.h"
#include "acquisition_fixture.h"
#include "gInterface_MENU.h"
#include "golden.h"
#include "hx8352.h"
#include "key_events.h"
#include "png_writer.h"

namespace {

using board::Wave;

constexpr uint16_t kBack = 0x324B;
constexpr int kMeasButton = 6;

class MeasPanelTest : public AcquisitionTest, protected KeyEvents {
 protected:
  void SetUp() override {
    AcquisitionTest::SetUp();
    RCC_APB1PeriphClockCmd(RCC_APB1Periph_TIM4, ENABLE);
    board_.lcd().on_pixel([this](int x, int y, uint16_t) { written_.push_back({x, y}); });
    ButtonsBits = KEY_NONE;
    Draw_Interface();
  }

  // The main menu's highlight to button `index`, the shorter way round. (The
  // sweep-mode button, index 4, puts the scope into run when passed.)
  void GoTo(int index) {
    const int right = (index - gInterfaceMenu.Indx + 10) % 10;
    const uint8_t key = right <= 5 ? KEY_RIGHT : KEY_LEFT;
    while (pMenu == &gInterfaceMenu && gInterfaceMenu.Indx != index) Press(key);
  }
  // A V/div row through the V/div button, with the row's zero offset set to
  // the front end's true zero first, and DC coupling.
  void SetRow(uint8_t channel, uint8_t row) {
    CH_INFO& info = channel == 0 ? INFO_A : INFO_B;
    board::AnalogFrontEnd& f = channel == 0 ? board_.front_a() : board_.front_b();
    info.Zero_PWM_values[row] = static_cast<uint16_t>(f.true_zero(row));
    GoTo(channel == 0 ? 1 : 2);
    while (info.Div > row) Press(KEY_DOWN);
    Set_Input(channel, 2);
  }
  void SetTimeBase(uint8_t index) {
    GoTo(3);
    while (sweep_indx < index) Press(KEY_DOWN);
  }
  void OpenPanel() {
    GoTo(kMeasButton);
    Press(KEY_OK);
  }
  // One pass of the main loop's drawing part.
  void Passes(int n) {
    for (int i = 0; i < n; ++i) {
      UpdateAllCursors();
      Processing_CH_A();
      Processing_CH_B();
    }
  }
  uint16_t at(int x, int y) { return board_.lcd().framebuffer().at(x, y); }
  // Columns of row y in [x0, x1] holding `color`.
  int count(int x0, int x1, int y0, int y1, uint16_t color) {
    int n = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) n += at(x, y) == color;
    return n;
  }
  void Shot(const char* name) {
    const auto png = golden::output_path(name);
    ASSERT_EQ(board::write_png(png.string(), board_.lcd().framebuffer()), "");
    EXPECT_TRUE(golden::matches(png, name));
  }

  struct Point {
    int x, y;
  };
  std::vector<Point> written_;
};

// A value text in millivolts ("-40mV ", "1.00V "), or a whole number.
double millivolts(const char* text) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  return *end == 'V' ? v * 1000 : v;
}

// --- the panel on the screen ---------------------------------------------

TEST_F(MeasPanelTest, OpeningNarrowsTheTraceAreaAndClosingRestoresIt) {
  btnVDIV_A.Active_FontColor = 0xFFE0;  // the channels' label colours
  btnVDIV_B.Active_FontColor = 0x07FF;
  OpenPanel();
  EXPECT_EQ(gOSC_MODE.autoMeasurments, 1);
  EXPECT_EQ(rightLimit, 304);
  EXPECT_EQ(activeAreaGrid.CenterX, 157);
  EXPECT_EQ(activeAreaGrid.Width, 294);
  EXPECT_EQ(shift, 7);
  EXPECT_EQ(at(157, 100), 0x0000) << "the centre line moved to column 157";
  EXPECT_EQ(at(205, 101), kBack) << "and left column 205";
  // Labels of set 1: channel A's " Vpp:" block from y 206, B's from 131.
  EXPECT_GT(count(305, 344, 206, 217, 0xFFE0), 20);
  EXPECT_EQ(count(305, 344, 75, 142, 0xFFE0), 0) << "B's labels are in B's colour";
  EXPECT_GT(count(305, 344, 75, 142, 0x07FF), 100);
  // The panel's three buttons, the main menu staying active on MEAS.
  EXPECT_EQ(pMenu, &gInterfaceMenu);
  EXPECT_EQ(btn, &btnMEASURMENTS);
  EXPECT_EQ(at(btnMeasMode.Left - 1, btnMeasMode.Lower - 1), 0xFFFF) << "drawn normal";
  // No grid inside the panel.
  EXPECT_EQ(count(305, 398, 143, 205, 0x0000), 0);

  Press(KEY_OK);
  EXPECT_EQ(gOSC_MODE.autoMeasurments, 0);
  EXPECT_EQ(rightLimit, 399);
  EXPECT_EQ(activeAreaGrid.CenterX, 205);
  EXPECT_EQ(activeAreaGrid.Width, 389);
  EXPECT_EQ(shift, 5);
  // The panel's place is empty trace area again, grid and all.
  for (int y = lowerLimit + 6; y <= upperLimit - 6; ++y)
    for (int x = 305; x <= 398; ++x) ASSERT_EQ(at(x, y), Verify_Grid_Match(x, y)) << x << "," << y;
}

// Hidden under the trigger menu (Up on TRIG) and back when it closes (Down
// past its bottom button).
TEST_F(MeasPanelTest, TriggerMenuHidesThePanelAndBringsItBack) {
  OpenPanel();
  Press(KEY_LEFT);  // TRIG
  Press(KEY_UP);
  ASSERT_EQ(pMenu, &TrigMenu);
  EXPECT_EQ(gOSC_MODE.autoMeasurments, 0);
  EXPECT_EQ(rightLimit, 399);
  EXPECT_EQ(activeAreaGrid.CenterX, 205);
  EXPECT_EQ(count(305, 344, 150, 217, 0xFFFF), 0) << "no labels under the trigger menu";
  Press(KEY_DOWN);
  ASSERT_EQ(pMenu, &gInterfaceMenu);
  EXPECT_EQ(gOSC_MODE.autoMeasurments, 1);
  EXPECT_EQ(rightLimit, 304);
  EXPECT_EQ(activeAreaGrid.CenterX, 157);
  EXPECT_GT(count(305, 344, 150, 217, 0xFFFF), 100) << "the labels are back";
}

TEST_F(MeasPanelTest, ModeSwitchesTheSetAndDownLeavesTheMenu) {
  OpenPanel();
  Press(KEY_UP);  // into the menu, on Mode
  ASSERT_EQ(pMenu, &MeasMenu);
  ASSERT_EQ(btn, &btnMeasMode);
  const int set1 = count(305, 344, 75, 217, 0xFFFF);
  Press(KEY_RIGHT);
  EXPECT_EQ(MeasurmentsFunc, All_Measurments_Menu_2);
  EXPECT_EQ(btn, &btnMeasMode);
  EXPECT_NE(count(305, 344, 75, 217, 0xFFFF), set1) << "the labels of set 2";
  // Right again: the panel is redrawn and the averages start again.
  measurments_A[5].Val = 123;
  written_.clear();
  Press(KEY_RIGHT);
  EXPECT_EQ(measurments_A[5].Val, 0);
  EXPECT_FALSE(written_.empty());
  Press(KEY_LEFT);
  EXPECT_EQ(MeasurmentsFunc, All_Measurments_Menu_1);
  EXPECT_EQ(count(305, 344, 75, 217, 0xFFFF), set1);

  Press(KEY_DOWN);  // past the bottom button
  EXPECT_EQ(pMenu, &gInterfaceMenu);
  EXPECT_EQ(btn, &btnMEASURMENTS);
  EXPECT_EQ(gOSC_MODE.autoMeasurments, 1) << "the panel and the measurements stay";
  EXPECT_EQ(rightLimit, 304);
}

// Holding a key: ten steps of 1, then steps of 5.
TEST_F(MeasPanelTest, CursorTravelKeepsTheOrderAndStaysInsideTheTrace) {
  const struct {
    int button;  // 0 Cursor1, 1 Cursor2
    uint16_t c1, c2;
    uint8_t key;
    uint16_t stop;
  } cases[] = {
      {0, 90, 100, KEY_RIGHT, 98},   // two columns left of cursor 2
      {1, 50, 60, KEY_LEFT, 52},     // two columns right of cursor 1
      {0, 40, 250, KEY_LEFT, 12},    // leftLimit + 2: a step of 5 from 13 stops there
      {1, 50, 280, KEY_RIGHT, 302},  // rightLimit - 2: a step of 5 from 300 stops there
  };
  OpenPanel();
  Press(KEY_UP);
  for (const auto& c : cases) {
    measCursor1 = c.c1;
    measCursor2 = c.c2;
    while (MeasMenu.Indx != c.button) Press(KEY_UP);
    written_.clear();
    Hold(c.key, 40);
    speed_up_cnt = 0;
    EXPECT_EQ(c.button == 0 ? measCursor1 : measCursor2, c.stop) << c.button << " " << c.c1;
    EXPECT_EQ(c.button == 0 ? measCursor2 : measCursor1, c.button == 0 ? c.c2 : c.c1);
    for (const Point& p : written_) {
      if (p.y < 20 || p.y > 219) continue;                 // the ticks on the frame
      if (p.y >= 21 && p.y <= 72 && p.x >= 305) continue;  // the menu's buttons, redrawn
      ASSERT_GT(p.x, leftLimit) << "into the margin";
      ASSERT_LT(p.x, 304) << "into the panel";
    }
  }
  // The sample indexes of the extreme columns lie inside the trace.
  measCursor1 = 12;
  measCursor2 = 302;
  EXPECT_EQ(measCursor1 - leftLimit - 1, 1);
  EXPECT_EQ(measCursor2 - leftLimit - 1, 291);
}

// --- end to end from the inputs ------------------------------------------

// 50us/Div: 2 us a sample. Cursors at 50 and 250: samples 39 to 238, 400 us.
class MeasSignalsTest : public MeasPanelTest {
 protected:
  void SetUp() override {
    MeasPanelTest::SetUp();
    SetRow(0, 3);
    SetRow(1, 3);
    SetTimeBase(7);
    ASSERT_EQ(gOSC_MODE.oscSweep, 199u);
  }

  // Averages over the frames of each measurement's defining formula, from
  // the samples each frame measured.
  struct Truth {
    double vpp = 0, vdc = 0, rms = 0, duty = 0, v1 = 0, v2 = 0, max = 0, min = 0;
  };
  static void Add(Truth& t, const int8_t* d) {
    const int8_t* first = d + 39;
    const int8_t* last = d + 239;
    const int max = *std::max_element(first, last), min = *std::min_element(first, last);
    double squares = 0;
    int above = 0, below = 0;
    for (const int8_t* p = first; p != last; ++p) {
      squares += *p * *p;
      above += *p > (max + min) / 2;
      below += *p < (max + min) / 2;
    }
    t.vpp += (max - min) * 4 / 100.0;
    t.vdc += (max + min) / 2 * 4 / 100.0;
    t.rms += std::sqrt(std::floor(squares / 200)) * 4 / 100.0;
    t.duty += (above == 0 ? 0 : below == 0 ? 100 : 100.0 * above / (above + below)) / 100.0;
    t.v1 += d[39] * 4 / 100.0;
    t.v2 += d[239] * 4 / 100.0;
    t.max += max * 4 / 100.0;
    t.min += min * 4 / 100.0;
  }
  void Measure(Truth& a, Truth& b) {
    for (int i = 0; i < 100; ++i) {
      Passes(1);
      Add(a, INFO_A.DATA);
      Add(b, INFO_B.DATA);
    }
  }
};

// A within one display step (1 mV, 1 %) of the truth, and near what the
// generator gives: a 0.4 Vpp sine of 5 kHz (two periods between the
// cursors) on A, a 0.2 Vpp square of 2.5 kHz from 0 to 0.2 V (one period) on B.
TEST_F(MeasSignalsTest, Set1OfASineAndASquare) {
  board_.front_a().set_signal(Wave::Sine, 5e3, 0.4, 0);
  board_.front_b().set_signal(Wave::Square, 2.5e3, 0.2, 0.1);
  OpenPanel();
  Truth a, b;
  Measure(a, b);
  const struct {
    const MeasINFO& row;
    double truth, nominal, slack;
  } rows[] = {
      {measurments_A[0], a.vpp, 400, 8},   {measurments_A[2], a.vdc, 0, 4},
      {measurments_A[3], a.rms, 141.4, 4}, {measurments_A[4], a.duty, 50, 2},
      {measurments_B[0], b.vpp, 200, 8},   {measurments_B[2], b.vdc, 100, 4},
      {measurments_B[3], b.rms, 141.4, 4}, {measurments_B[4], b.duty, 50, 1},
  };
  for (const auto& r : rows) {
    const double shown = millivolts(r.row.Text);
    EXPECT_NEAR(shown, r.truth, 1.0) << r.row.Text;
    EXPECT_NEAR(shown, r.nominal, r.slack) << r.row.Text;
  }
  EXPECT_STREQ(measurments_A[1].Text, "400uS ");
  EXPECT_STREQ(measurments_B[1].Text, "400uS ");
}

TEST_F(MeasSignalsTest, Set2OfASineAndASquare) {
  board_.front_a().set_signal(Wave::Sine, 5e3, 0.4, 0);
  board_.front_b().set_signal(Wave::Square, 2.5e3, 0.2, 0.1);
  OpenPanel();
  Press(KEY_UP);
  Press(KEY_RIGHT);  // Mode: set 2
  Truth a, b;
  Measure(a, b);
  const struct {
    const MeasINFO& row;
    double truth;
  } rows[] = {
      {measurments_A[5], a.v1},  {measurments_A[6], a.v2},  {measurments_A[7], a.max},
      {measurments_A[8], a.min}, {measurments_B[5], b.v1},  {measurments_B[6], b.v2},
      {measurments_B[7], b.max}, {measurments_B[8], b.min},
  };
  for (const auto& r : rows) EXPECT_NEAR(millivolts(r.row.Text), r.truth, 1.0) << r.row.Text;
  EXPECT_NEAR(millivolts(measurments_A[7].Text), 200, 4);
  EXPECT_NEAR(millivolts(measurments_A[8].Text), -200, 4);
  EXPECT_NEAR(millivolts(measurments_B[7].Text), 200, 4);
  EXPECT_NEAR(millivolts(measurments_B[8].Text), 0, 4);
  EXPECT_STREQ(measurments_A[9].Text, "2kH");  // 400 us between the cursors: 2.5, cut to whole kHz
  EXPECT_STREQ(measurments_B[9].Text, "2kH");
}

// 40 mV DC is sample 10. A second round of 100 frames draws nothing in the
// value field: no row changed.
TEST_F(MeasSignalsTest, ConstantTraceAtSample10) {
  board_.front_a().set_signal(Wave::Dc, 0, 0, 0.04);
  gChannel_B.EN = 0;
  OpenPanel();
  Passes(100);
  ASSERT_EQ(INFO_A.DATA[100], 10);
  EXPECT_STREQ(measurments_A[0].Text, "0mV ");
  EXPECT_STREQ(measurments_A[2].Text, "40mV ");
  EXPECT_STREQ(measurments_A[3].Text, "40mV ");
  EXPECT_STREQ(measurments_A[4].Text, "0");
  written_.clear();
  Passes(100);
  for (const Point& p : written_)
    ASSERT_FALSE(p.x >= 345 && p.x <= 398 && p.y >= 75 && p.y <= 217)
        << "value field written at (" << p.x << ", " << p.y << ")";
}

// --- golden pictures -----------------------------------------------------

// Held samples, so the picture does not depend on the capture's timing: a
// sine of 40 steps and 100 samples a period on A, a square from -10 to 30
// steps with 60 of every 200 samples high on B.
class MeasPanelGolden : public MeasPanelTest {
 protected:
  void SetUp() override {
    MeasPanelTest::SetUp();
    SetRow(0, 3);
    SetRow(1, 3);
    SetTimeBase(6);
    OpenPanel();
    GoTo(7);
    Press(KEY_DOWN);  // HOLD
    for (int i = 0; i < 800; ++i) {
      INFO_A.DATA[i] = static_cast<int8_t>(std::lround(40 * std::sin(2 * M_PI * i / 100)));
      INFO_B.DATA[i] = static_cast<int8_t>(i % 200 < 60 ? 30 : -10);
    }
  }
};

TEST_F(MeasPanelGolden, Set1) {
  Passes(100);
  EXPECT_STREQ(measurments_B[4].Text, "30");
  Shot("meas_panel_set1");
}

TEST_F(MeasPanelGolden, Set2) {
  GoTo(kMeasButton);
  Press(KEY_UP);
  Press(KEY_RIGHT);
  Passes(100);
  EXPECT_STREQ(measurments_A[9].Text, "6kH");  // 200 samples of 0.8 us: 160 us
  Shot("meas_panel_set2");
}

}  // namespace
