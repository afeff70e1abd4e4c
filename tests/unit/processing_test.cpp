// Channel processing on the panel model: traces drawn and erased column by
// column over the empty trace area, with and without clip objects.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Clip.h"
#include "acquisition_fixture.h"
#include "EPM570.h"
#include "GUI_elements.h"
#include "Graphics_Primitive.h"
#include "Measurments.h"
#include "Processing_and_output.h"
#include "lcd_fixture.h"
#include "main.h"

namespace {

constexpr uint16_t kColorA = 0xDBE0, kColorB = 0x532E;
constexpr uint16_t kWindow = 0x07E0;  // what a menu would paint in its window

struct Rect {
  int x0, y0, x1, y1;
  bool contains(int x, int y) const { return x0 <= x && x <= x1 && y0 <= y && y <= y1; }
};

class ProcessingTest : public LcdTest {
 protected:
  void SetUp() override {
    LcdTest::SetUp();
    LCD_ClearArea(leftLimit + 1, lowerLimit + 1, rightLimit - 1, upperLimit - 1, Active_BackColor);
    LCD_DrawGrid(&activeAreaGrid, DRAW);
    gChannel_B.EN = 0;
    pnt_gOSC_MODE->Condition = 0;
    empty_ = panel().framebuffer();
    pixels_.clear();
  }

  // A menu window: painted, then registered.
  void OpenWindow(const Rect& r, uint8_t id) {
    LCD_ClearArea(r.x0, r.y0, r.x1, r.y1, kWindow);
    ASSERT_EQ(Set_New_ClipObject(r.x0, r.y0, r.x1, r.y1, IN_OBJECT, id), SUCCESS);
  }

  // As a menu closes: the window emptied, the grid back, the traces redrawn.
  void CloseWindow(const Rect& r, uint8_t id) {
    LCD_ClearArea(r.x0, r.y0, r.x1, r.y1, Active_BackColor);
    Clear_ClipObject(id);
    LCD_DrawGrid(&activeAreaGrid, DRAW);
    Update_Oscillogram();
  }

  static void SetMode(uint8_t mode) {
    InterpolationMODE = mode;
    changeInterpolation(mode);
  }

  uint16_t at(int x, int y) const { return panel().framebuffer().at(x, y); }
  uint16_t empty(int x, int y) const { return empty_.at(x, y); }

  // Rows of column x in [lo, hi] that differ from the empty area.
  std::vector<int> drawn_rows(int x, int lo = 0, int hi = 239) const {
    std::vector<int> rows;
    for (int y = lo; y <= hi; ++y)
      if (at(x, y) != empty(x, y)) rows.push_back(y);
    return rows;
  }

  static std::vector<int> rows(int lo, int hi) {
    std::vector<int> r;
    for (int y = lo; y <= hi; ++y) r.push_back(y);
    return r;
  }

  bool ScreenIsEmpty() const { return panel().framebuffer() == empty_; }

  board::Hx8352Panel& panel() const { return const_cast<ProcessingTest*>(this)->board_.lcd(); }

  board::Framebuffer empty_;
};

TEST_F(ProcessingTest, StartsInThePointModeAndSwitchesModesByTable) {
  EXPECT_EQ(pINFO, nullptr);
  EXPECT_EQ(InterpolationMODEfunc, InterpolationNONE);
  EXPECT_EQ(oscNumPoints_Ratio, 1);
  EXPECT_EQ(Swip_Scale, 1);

  struct Case {
    uint8_t mode;
    void (*func)(void);
    uint8_t ratio;
  };
  const Case cases[] = {{2, MIN_MAX_MODEfunc, 2},
                        {1, InterpolationLINEAR, 1},
                        {3, InterpolationLINEAR, 1},  // unknown: nothing changes
                        {0, InterpolationNONE, 1},
                        {255, InterpolationNONE, 1}};
  for (const Case& c : cases) {
    changeInterpolation(c.mode);
    EXPECT_EQ(InterpolationMODEfunc, c.func) << int(c.mode);
    EXPECT_EQ(oscNumPoints_Ratio, c.ratio) << int(c.mode);
  }
  EXPECT_EQ(InterpolationMODE, 0);  // the caller's to set

  change_CH_INFO(1);
  EXPECT_EQ(pINFO, &INFO_B);
  change_CH_INFO(0);
  EXPECT_EQ(pINFO, &INFO_A);
  change_CH_INFO(7);
  EXPECT_EQ(pINFO, &INFO_B);
}

TEST_F(ProcessingTest, RowsAreClampedToTheTraceArea) {
  struct Case {
    uint8_t position;
    int8_t sample;
    uint8_t row;
  };
  const Case cases[] = {{155, 127, 220}, {155, -128, 27}, {155, 65, 220}, {155, 64, 219},
                        {155, 0, 155},   {65, -128, 19},  {65, -46, 19},  {65, -45, 20}};
  for (const Case& c : cases) {
    INFO_A.Position = c.position;
    INFO_A.DATA[0] = c.sample;
    Processing_CH_A();
    EXPECT_EQ(INFO_A.visDATA[0], c.row) << int(c.position) << " + " << int(c.sample);
    EXPECT_EQ(at(11, c.row), kColorA);
  }
}

// Places the pair (a, b) as the two newest samples of the read-out (K - 1 and
// K) and returns the magnified top of the trace, from index 388 - S to 388.
std::vector<int> magnify_top(uint8_t S, int8_t a, int8_t b) {
  Swip_Scale = S;
  change_CH_INFO(0);
  std::fill(std::begin(INFO_A.DATA), std::end(INFO_A.DATA), 0);
  const int K = 388 / S;
  INFO_A.DATA[K - 1] = a;
  INFO_A.DATA[K] = b;
  Data_Reprocessing();
  return std::vector<int>(INFO_A.DATA + 388 - S, INFO_A.DATA + 389);
}

TEST_F(ProcessingTest, MagnificationFillsBetweenNeighboursFromTheLowerOne) {
  struct Case {
    uint8_t S;
    int8_t a, b;
    std::vector<int> top;
  };
  const Case cases[] = {
      {2, 10, 20, {10, 15, 20}},
      {2, -3, -8, {-3, -5, -8}},  // the halfway value truncated toward zero
      {5, 0, 10, {0, 2, 4, 6, 8, 10}},
      {5, 10, 0, {10, 8, 6, 4, 2, 0}},
      {5, -10, 10, {-10, -6, -2, 2, 6, 10}},
      {10, 0, 7, {0, 0, 1, 2, 2, 3, 4, 4, 5, 6, 7}},
      {10, 7, 0, {7, 6, 5, 4, 4, 3, 2, 2, 1, 0, 0}},
      {10, 5, 5, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(magnify_top(c.S, c.a, c.b), c.top)
        << int(c.S) << ": " << int(c.a) << ", " << int(c.b);
}

TEST_F(ProcessingTest, MagnificationByFivePlacesTheFullTrace) {
  Swip_Scale = 5;
  change_CH_INFO(0);
  for (int k = 0; k < 800; ++k) INFO_A.DATA[k] = static_cast<int8_t>(k <= 77 ? 40 + k : -1);
  Data_Reprocessing();
  EXPECT_EQ(INFO_A.DATA[388], 40 + 77);
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(INFO_A.DATA[i], 40) << i;
  for (int k = 0; k <= 77; ++k) EXPECT_EQ(INFO_A.DATA[3 + 5 * k], 40 + k) << k;
  // One step per sample spreads to one step per five columns: the fillers
  // repeat the lower neighbour.
  EXPECT_EQ(INFO_A.DATA[387], 40 + 76);
  for (int i = 389; i < 800; ++i) ASSERT_EQ(INFO_A.DATA[i], -1) << i;
  EXPECT_EQ(INFO_A.Zero_PWM_values[11], 320);  // built in
}

TEST_F(ProcessingTest, JoinedModeRunsStopShortOfTheUpperRow) {
  SetMode(1);
  INFO_A.Position = 50;
  std::fill(std::begin(INFO_A.DATA), std::end(INFO_A.DATA), 4);
  INFO_A.DATA[0] = 0;
  Record();
  Processing_CH_A();
  // Rows 50 and 54: rows 50 to 53, as one run from one cursor setting; the
  // registers' high bytes already hold 0; the chip stays selected for the
  // next column.
  EXPECT_EQ(drawn_rows(11), rows(50, 53));
  const std::vector<std::string> first(events_.begin(), events_.begin() + 16);
  EXPECT_EQ(first,
            (std::vector<std::string>{"CS-", "I07", "D0B", "I03", "D32", "I22", "DDB", "DE0", "DDB",
                                      "DE0", "DDB", "DE0", "DDB", "DE0", "I07", "D0C"}));
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "CS-"), 1);
  EXPECT_EQ(events_.back(), "CS+");
  // Equal neighbours: one pixel.
  EXPECT_EQ(drawn_rows(12), std::vector<int>{54});
  EXPECT_EQ(drawn_rows(398), std::vector<int>{54});  // the last column joins DATA[387], DATA[388]
  EXPECT_EQ(drawn_rows(399), std::vector<int>{});

  std::fill(std::begin(INFO_A.DATA), std::end(INFO_A.DATA), 0);
  Processing_CH_A();
  EXPECT_EQ(drawn_rows(11), std::vector<int>{50});
  EXPECT_EQ(drawn_rows(12), std::vector<int>{50});
  for (int x = 11; x <= 398; ++x) EXPECT_EQ(at(x, 50), kColorA) << x;
  Clear_OLD_DataCH_ON_SCREEN(0, leftLimit, rightLimit - 2);
  EXPECT_TRUE(ScreenIsEmpty());
}

TEST_F(ProcessingTest, MinMaxBarsDrawOnlyWhenTheOddSampleIsTheUpperOne) {
  SetMode(2);
  INFO_A.Position = 100;
  std::fill(std::begin(INFO_A.DATA), std::end(INFO_A.DATA), 0);
  INFO_A.DATA[0] = -5, INFO_A.DATA[1] = 5;  // column 0: rows 95 up to 105
  INFO_A.DATA[2] = 5, INFO_A.DATA[3] = -5;  // column 1: odd below even
  Processing_CH_A();
  EXPECT_EQ(drawn_rows(11), rows(95, 104));
  EXPECT_EQ(drawn_rows(12), std::vector<int>{});
  EXPECT_EQ(INFO_A.OldData_PointsFlag[1], DISABLE);
  EXPECT_EQ(drawn_rows(13), std::vector<int>{100});  // equal: one pixel
  EXPECT_EQ(drawn_rows(397), std::vector<int>{100});
  EXPECT_EQ(drawn_rows(398), std::vector<int>{});  // N - 2 columns

  std::fill(std::begin(INFO_A.DATA), std::end(INFO_A.DATA), 20);
  Processing_CH_A();
  EXPECT_EQ(drawn_rows(11), std::vector<int>{120});
  EXPECT_EQ(drawn_rows(12), std::vector<int>{120});
}

// A bar of 193 pixels (rows 27 to 219) comes off whole. Erasing such a bar
// as a single pixel, for any height over 190, would leave 192 pixels of it
// on the screen for good.
TEST_F(ProcessingTest, MinMaxTallBarIsErasedWhole) {
  SetMode(2);
  INFO_A.Position = 155;
  std::fill(std::begin(INFO_A.DATA), std::end(INFO_A.DATA), 0);
  INFO_A.DATA[0] = -128, INFO_A.DATA[1] = 127;
  Processing_CH_A();
  EXPECT_EQ(drawn_rows(11), rows(27, 219));
  INFO_A.DATA[0] = 0, INFO_A.DATA[1] = 0;
  Processing_CH_A();
  EXPECT_EQ(drawn_rows(11), std::vector<int>{155});
}

TEST_F(ProcessingTest, PointUnderAWindowIsNeitherErasedNorDrawn) {
  const Rect window{100, 50, 200, 150};
  INFO_A.Position = 100;
  std::fill(std::begin(INFO_A.DATA), std::end(INFO_A.DATA), 20);  // row 120
  Processing_CH_A();
  ASSERT_EQ(at(150, 120), kColorA);

  OpenWindow(window, 1);
  pixels_.clear();
  INFO_A.DATA[139] = 0;  // column 150, row 100: under the window too
  INFO_A.DATA[88] = 0;   // column 99, just left of it
  Processing_CH_A();
  for (const PixelWrite& p : pixels_) ASSERT_FALSE(window.contains(p.x, p.y)) << p.x << "," << p.y;
  EXPECT_EQ(at(150, 120), kWindow);  // the old point: the menu painted over it
  EXPECT_EQ(at(150, 100), kWindow);
  EXPECT_EQ(drawn_rows(99), std::vector<int>{100});

  CloseWindow(window, 1);
  EXPECT_EQ(drawn_rows(150), std::vector<int>{100});
  EXPECT_EQ(drawn_rows(151), std::vector<int>{120});
}

// Column 150 under the window (100, 50)-(200, 150) joins rows `from` and
// `to`; what the clip objects leave of the run is drawn, nothing inside the
// window is ever written, and the next pass takes exactly that away again.
TEST_F(ProcessingTest, RunsCutByAWindowStayOutsideIt) {
  const Rect window{100, 50, 200, 150};
  struct Case {
    uint8_t mode;
    int from, to;
    std::vector<int> visible;
  };
  const Case cases[] = {
      {1, 30, 100, rows(30, 49)},     // from below into the window
      {1, 100, 180, rows(151, 179)},  // from inside out through its top edge
      {1, 180, 100, rows(151, 179)},
      {1, 150, 180, rows(151, 179)},  // from the top edge itself
      {1, 30, 50, rows(30, 49)},      // up to the bottom edge
      {1, 30, 180, rows(30, 49)},     // across: the piece above is not drawn
      {1, 120, 130, {}},              // wholly inside
      {2, 30, 100, rows(30, 49)},
      {2, 100, 180, rows(151, 179)},
      {2, 150, 152, rows(151, 151)},
      {2, 151, 152, rows(151, 151)},
      {2, 30, 180, rows(30, 49)},
      {2, 150, 150, {}},
  };
  OpenWindow(window, 3);
  empty_ = panel().framebuffer();
  INFO_A.Position = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + ": " + std::to_string(c.from) + " to " +
                 std::to_string(c.to));
    SetMode(c.mode);
    std::fill(std::begin(INFO_A.DATA), std::end(INFO_A.DATA), -90);  // row 10 -> clamped to 19
    if (c.mode == 1) {
      INFO_A.DATA[139] = static_cast<int8_t>(c.from - 100);
      INFO_A.DATA[140] = static_cast<int8_t>(c.to - 100);
    } else {
      INFO_A.DATA[278] = static_cast<int8_t>(c.from - 100);
      INFO_A.DATA[279] = static_cast<int8_t>(c.to - 100);
    }
    pixels_.clear();
    Processing_CH_A();
    EXPECT_EQ(drawn_rows(150, 20, 239), c.visible);
    std::fill(std::begin(INFO_A.DATA), std::end(INFO_A.DATA), -90);
    Processing_CH_A();
    EXPECT_EQ(drawn_rows(150, 20, 239), std::vector<int>{});
    for (const PixelWrite& p : pixels_)
      ASSERT_FALSE(window.contains(p.x, p.y)) << p.x << "," << p.y;
    Clear_OLD_DataCH_ON_SCREEN(0, leftLimit, rightLimit - 2);
    ASSERT_TRUE(ScreenIsEmpty());
  }
}

uint8_t adc_probe_calls = 0;
CH_INFO* probe_info[2];
bool probe_adc_enabled[2];
board::Board* probe_board = nullptr;
void measurement_probe() {
  if (adc_probe_calls >= 2) return;
  probe_info[adc_probe_calls] = pINFO;
  probe_adc_enabled[adc_probe_calls] = probe_board->nvic().enabled(ADC1_2_IRQn);
  ++adc_probe_calls;
}

TEST_F(ProcessingTest, BatteryInterruptIsMaskedWhileAChannelIsProcessed) {
  probe_board = &board_;
  NVIC_EnableIRQ(ADC1_2_IRQn);
  gChannel_B.EN = 1;
  pnt_gOSC_MODE->autoMeasurments = 1;
  MeasurmentsFunc = measurement_probe;
  Processing_CH_A();
  Processing_CH_B();
  ASSERT_EQ(adc_probe_calls, 2);
  EXPECT_EQ(probe_info[0], &INFO_A);
  EXPECT_EQ(probe_info[1], &INFO_B);
  EXPECT_FALSE(probe_adc_enabled[0]);
  EXPECT_FALSE(probe_adc_enabled[1]);
  EXPECT_TRUE(board_.nvic().enabled(ADC1_2_IRQn));

  // A channel that is off is not touched at all.
  gChannel_A.EN = 0;
  pixels_.clear();
  Processing_CH_A();
  EXPECT_EQ(adc_probe_calls, 2);
  EXPECT_TRUE(pixels_.empty());
}

// Channel B's samples in DATA were read and magnified by an earlier pass;
// A's capture is aborted, B's pass draws them again as they are. Magnifying
// them a second time would spread the left part of the old trace (here,
// samples 193 and 194 would land at 386 to 388) over the whole width.
TEST_F(ProcessingTest, ChannelBIsDrawnAfterTheCaptureOfAWasAborted) {
  EPM570_Signals_Init();
  Set_Decimation(99999);  // 1 ms per point: the capture cannot end soon
  Set_numPoints(388);
  NVIC_EnableIRQ(ADC1_2_IRQn);
  gChannel_B.EN = 1;
  pnt_gOSC_MODE->Condition = 1;
  Swip_Scale = 2;
  std::fill(std::begin(INFO_A.DATA), std::end(INFO_A.DATA), 0);
  std::fill(std::begin(INFO_B.DATA), std::end(INFO_B.DATA), 0);
  INFO_B.DATA[193] = 10, INFO_B.DATA[194] = 20;
  // A key press while the capture waits.
  board_.clock().schedule_in(board::ms(5), [] { wrSRAM = 0; });
  pixels_.clear();
  Processing_CH_A();
  EXPECT_EQ(wrSRAM, 0);
  EXPECT_TRUE(pixels_.empty());
  EXPECT_FALSE(board_.nvic().enabled(ADC1_2_IRQn));

  const uint64_t cpld_writes = board_.cpld().writes();
  Processing_CH_B();
  EXPECT_EQ(board_.cpld().writes(), cpld_writes);  // no second capture
  EXPECT_TRUE(board_.nvic().enabled(ADC1_2_IRQn));
  EXPECT_EQ(std::vector<int>(INFO_B.DATA + 192, INFO_B.DATA + 196),
            (std::vector<int>{0, 10, 20, 0}));
  EXPECT_EQ(std::vector<int>(INFO_B.DATA + 386, INFO_B.DATA + 389), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(drawn_rows(11 + 193), std::vector<int>{75});
  EXPECT_EQ(drawn_rows(11 + 194), std::vector<int>{85});
  EXPECT_EQ(drawn_rows(11 + 386), std::vector<int>{65});
  EXPECT_EQ(drawn_rows(11), std::vector<int>{65});
}

TEST_F(ProcessingTest, ChannelBTakesTheCaptureWhileAIsOff) {
  EPM570_Signals_Init();
  Set_Decimation(99999);
  Set_numPoints(388);
  gChannel_A.EN = 0;
  gChannel_B.EN = 1;
  pnt_gOSC_MODE->Condition = 1;
  board_.clock().schedule_in(board::ms(5), [] { wrSRAM = 0; });
  const uint64_t cpld_writes = board_.cpld().writes();
  Processing_CH_B();
  EXPECT_GT(board_.cpld().writes(), cpld_writes);
  EXPECT_EQ(wrSRAM, 0);
  EXPECT_TRUE(pixels_.empty());
}

TEST_F(ProcessingTest, RedrawTakesNoCaptureAndDoesNotMagnifyAgain) {
  EPM570_Signals_Init();
  gChannel_B.EN = 1;
  pnt_gOSC_MODE->Condition = 1;
  Swip_Scale = 5;
  for (int i = 0; i < 800; ++i) INFO_A.DATA[i] = INFO_B.DATA[i] = static_cast<int8_t>(i % 7);
  change_CH_INFO(1);
  const uint64_t cpld_writes = board_.cpld().writes();
  Update_Oscillogram();
  EXPECT_EQ(board_.cpld().writes(), cpld_writes);
  EXPECT_EQ(pnt_gOSC_MODE->Condition, 1);
  EXPECT_EQ(pINFO, &INFO_B);
  for (int i = 0; i < 800; ++i) ASSERT_EQ(INFO_A.DATA[i], i % 7) << i;
  EXPECT_EQ(at(11, 155), kColorA);
  EXPECT_EQ(at(12, 66), kColorB);
}

// Every mode erases its whole trace from leftLimit to rightLimit - 2, the
// range the channel and mode switches pass, and keeps pINFO.
TEST_F(ProcessingTest, ClearingTheWholeRangeLeavesTheEmptyArea) {
  for (uint8_t mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    SetMode(mode);
    for (int i = 0; i < 800; ++i) INFO_A.DATA[i] = static_cast<int8_t>((i * 37) % 90 - 45);
    Processing_CH_A();
    ASSERT_FALSE(ScreenIsEmpty());
    change_CH_INFO(1);
    Record();
    Clear_OLD_DataCH_ON_SCREEN(0, leftLimit, rightLimit - 2);
    EXPECT_EQ(pINFO, &INFO_B);
    EXPECT_TRUE(ScreenIsEmpty());
    for (int c = 0; c < 400; ++c) ASSERT_EQ(INFO_A.OldData_PointsFlag[c], DISABLE) << c;
    if (mode == 2) EXPECT_EQ(std::count(events_.begin(), events_.end(), "CS-"), 1);
    // Nothing left to erase: a second clear writes no pixel in modes 1, 2.
    pixels_.clear();
    Clear_OLD_DataCH_ON_SCREEN(0, leftLimit, rightLimit - 2);
    if (mode != 0) EXPECT_TRUE(pixels_.empty());
  }
}

// A trace that has not moved, over columns nothing else painted, costs no
// bus cycle; columns painted over in between are drawn again, and only those.
TEST_F(ProcessingTest, StillTraceIsLeftAloneUntilSomethingPaintsOverIt) {
  for (uint8_t mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    SetMode(mode);
    for (int i = 0; i < 800; ++i) INFO_A.DATA[i] = static_cast<int8_t>((i * 37) % 90 - 45);
    Processing_CH_A();
    const board::Framebuffer drawn = panel().framebuffer();
    Record();
    Processing_CH_A();
    EXPECT_EQ(panel().framebuffer(), drawn);
    EXPECT_TRUE(events_.empty());
    LCD_ClearArea(100, lowerLimit + 1, 120, upperLimit - 1, kWindow);
    pixels_.clear();
    Processing_CH_A();
    EXPECT_FALSE(pixels_.empty());
    for (const PixelWrite& p : pixels_) ASSERT_TRUE(p.x >= 100 && p.x <= 120) << p.x;
    LCD_ClearArea(100, lowerLimit + 1, 120, upperLimit - 1, Active_BackColor);
    LCD_DrawGrid(&activeAreaGrid, DRAW);
    Processing_CH_A();
    EXPECT_EQ(panel().framebuffer(), drawn);
    Clear_OLD_DataCH_ON_SCREEN(0, leftLimit, rightLimit - 2);
  }
}

// Passes that leave unchanged columns alone paint, after every pass, what
// passes that rewrite every column paint: two channels crossing, moving
// traces, a level line and position markers redrawn under them, a menu window opening and
// closing, a colour change, modes switched.
TEST_F(ProcessingTest, LeavingUnchangedColumnsAloneShowsWhatRewritingThemShows) {
  auto run = [&](bool rewrite_all) {
    std::vector<board::Framebuffer> frames;
    LCD_ClearArea(leftLimit + 1, lowerLimit + 1, rightLimit - 1, upperLimit - 1, Active_BackColor);
    LCD_DrawGrid(&activeAreaGrid, DRAW);
    std::fill(std::begin(INFO_A.OldData_PointsFlag), std::end(INFO_A.OldData_PointsFlag), DISABLE);
    std::fill(std::begin(INFO_B.OldData_PointsFlag), std::end(INFO_B.OldData_PointsFlag), DISABLE);
    std::fill(std::begin(INFO_A.visDATA), std::end(INFO_A.visDATA), 0);
    std::fill(std::begin(INFO_B.visDATA), std::end(INFO_B.visDATA), 0);
    INFO_A.Color = kColorA;
    INFO_A.Position = INFO_B.Position = 120;  // the traces cross
    gChannel_B.EN = 1;
    std::mt19937 rng(7);
    const Rect window{150, 60, 260, 160};
    for (int pass = 0; pass < 60; ++pass) {
      if (pass % 20 == 0) SetMode(static_cast<uint8_t>(pass / 20));
      for (CH_INFO* ch : {&INFO_A, &INFO_B}) {
        // Mostly still, with a few columns moving each pass.
        const int phase = pass % 3 == 0 ? static_cast<int>(rng() % 7) : 0;
        for (int i = 0; i < 800; ++i) {
          const int base = ch == &INFO_A ? (i / 3) % 60 - 30 : 25 - (i / 4) % 50;
          ch->DATA[i] = static_cast<int8_t>(base + (rng() % 40 == 0 ? phase : 0));
        }
      }
      if (pass == 8) OpenWindow(window, 3);
      if (pass == 13) CloseWindow(window, 3);
      if (pass == 30) INFO_A.Color = 0xF81F;
      // A dashed level line redrawn every pass, as the trigger cursor is.
      for (uint16_t x = 12; x < 390; x += 3) DrawPixel(x, 128, 0xFFFF);
      // A position marker down the trace area, and one up it.
      LCD_SetGraphicsColor(0xF800);
      LCD_DrawLine(60, 219, 60, 19);
      LCD_DrawLine(300, 19, 300, 219);
      if (rewrite_all) LCD_MarkArea(0, 0, kLcdColumns - 1, 255);
      Processing_CH_A();
      if (rewrite_all) LCD_MarkArea(0, 0, kLcdColumns - 1, 255);
      Processing_CH_B();
      frames.push_back(panel().framebuffer());
    }
    Clear_OLD_DataCH_ON_SCREEN(0, leftLimit, rightLimit - 2);
    Clear_OLD_DataCH_ON_SCREEN(1, leftLimit, rightLimit - 2);
    return frames;
  };
  const std::vector<board::Framebuffer> all = run(true);
  const std::vector<board::Framebuffer> changed = run(false);
  ASSERT_EQ(all.size(), changed.size());
  for (size_t i = 0; i < all.size(); ++i) ASSERT_TRUE(all[i] == changed[i]) << "pass " << i;
}

// A trace marks the rows it writes for the other channel and for the
// overlays drawn over the traces, each bit with rows of its own: an overlay
// bit nobody takes must not make two still traces that never cross redraw
// each other's columns every pass.
TEST_F(ProcessingTest, TraceMarksItsRowsForTheOtherChannelAndTheOverlays) {
  for (uint8_t mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    SetMode(mode);
    gChannel_B.EN = 1;
    INFO_A.Position = 170;
    INFO_B.Position = 70;
    for (int i = 0; i < 800; ++i) {
      INFO_A.DATA[i] = static_cast<int8_t>((i / 3) % 40 - 20);
      INFO_B.DATA[i] = static_cast<int8_t>(20 - (i / 4) % 40);
    }
    for (int pass = 0; pass < 2; ++pass) {
      Processing_CH_A();
      Processing_CH_B();
    }
    const auto X = static_cast<uint16_t>(leftLimit + 1 + 10);
    // Where channel A wrote, an overlay learns it; once taken, the mark is gone.
    const std::vector<int> a = drawn_rows(X, 120, 239);
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(LCD_TakeMark(X, kLcdMarkOverlay, a.front(), a.back()));
    EXPECT_FALSE(LCD_TakeMark(X, kLcdMarkOverlay, a.front(), a.back()));
    Record();
    Processing_CH_A();
    Processing_CH_B();
    EXPECT_TRUE(events_.empty());
    Clear_OLD_DataCH_ON_SCREEN(0, leftLimit, rightLimit - 2);
    Clear_OLD_DataCH_ON_SCREEN(1, leftLimit, rightLimit - 2);
    EXPECT_TRUE(ScreenIsEmpty());
  }
}

// A record whose rows were never drawn (the power-up state, row 0) is not
// erased over the buttons below the trace area.
TEST_F(ProcessingTest, FirstPointPassLeavesRowsOutsideTheAreaAlone) {
  std::fill(std::begin(INFO_A.DATA), std::end(INFO_A.DATA), 0);
  Processing_CH_A();
  for (const PixelWrite& p : pixels_) ASSERT_EQ(p.y, 155) << p.x;
}

struct ResidueCase {
  uint8_t mode;
  bool window;
};

class NoResidueTest : public ProcessingTest, public ::testing::WithParamInterface<ResidueCase> {};

// Random frames on both channels (wild and slowly moving ones, with the zero
// rows moving too), then both traces erased over the whole area: the area is
// exactly empty again, and a registered window is never written.
TEST_P(NoResidueTest, ManyFramesLeaveNothingBehind) {
  const ResidueCase& param = GetParam();
  const Rect window{60, 40, 180, 160};
  if (param.window) {
    OpenWindow(window, 4);
    empty_ = panel().framebuffer();
  }
  uint64_t inside = 0;
  panel().on_pixel(
      [&](int x, int y, uint16_t) { inside += param.window && window.contains(x, y); });
  SetMode(param.mode);
  gChannel_B.EN = 1;
  std::mt19937 rng(1234 + param.mode);
  std::uniform_int_distribution<int> any(-128, 127), step(-3, 3), position(25, 214);
  for (int frame = 0; frame < 30; ++frame) {
    for (CH_INFO* ch : {&INFO_A, &INFO_B}) {
      ch->Position = static_cast<uint8_t>(position(rng));
      if (frame % 3 == 0) {
        for (int8_t& s : ch->DATA) s = static_cast<int8_t>(any(rng));
      } else {
        for (int8_t& s : ch->DATA) s = static_cast<int8_t>(std::clamp(s + step(rng), -100, 100));
      }
    }
    Processing_CH_A();
    Processing_CH_B();
  }
  EXPECT_FALSE(ScreenIsEmpty());
  Clear_OLD_DataCH_ON_SCREEN(0, leftLimit, rightLimit - 1);
  Clear_OLD_DataCH_ON_SCREEN(1, leftLimit, rightLimit - 1);
  EXPECT_TRUE(ScreenIsEmpty());
  EXPECT_EQ(inside, 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, NoResidueTest,
                         ::testing::Values(ResidueCase{0, false}, ResidueCase{0, true},
                                           ResidueCase{1, false}, ResidueCase{1, true},
                                           ResidueCase{2, false}, ResidueCase{2, true}),
                         [](const auto& info) {
                           return "Mode" + std::to_string(info.param.mode) +
                                  (info.param.window ? "UnderAWindow" : "");
                         });

// The whole pass on the virtual board: capture, read-out, magnification and
// drawing. Row 3 is 0.1 V/div; a sample lasts 10 ns at decimation 0.
class ProcessingCaptureTest : public AcquisitionTest {
 protected:
  void SetUp() override {
    AcquisitionTest::SetUp();
    zeroed_row(0, 3);
    zeroed_row(1, 3);
  }

  // Both passes of a loop pass, ended as the host's stop would end a capture
  // whose DONE does not come.
  void loop_pass() {
    const auto deadline = board_.clock().schedule_in(board::ms(500), [] { wrSRAM = 0; });
    Processing_CH_A();
    Processing_CH_B();
    board_.clock().cancel(deadline);
  }

  // Distances between the rising crossings of 0 in DATA[0..388].
  static std::vector<int> rise_spacing(const int8_t* d) {
    std::vector<int> up, gaps;
    for (int i = 1; i <= 388; ++i)
      if (d[i - 1] < 0 && d[i] >= 0) up.push_back(i);
    for (size_t k = 1; k < up.size(); ++k) gaps.push_back(up[k] - up[k - 1]);
    return gaps;
  }
};

// Squares of 100 and 50 samples a period, magnified by 2 on the pass that
// captured them: 200 and 100 indices a period over the whole trace, for
// both channels (B's samples came with A's read-out).
TEST_F(ProcessingCaptureTest, CapturedSamplesAreMagnifiedOnceAndDrawn) {
  board_.front_a().set_signal(board::Wave::Square, 1e6, 0.4, 0);  // +-50 steps
  board_.front_b().set_signal(board::Wave::Square, 2e6, 0.2, 0);  // +-25 steps
  Swip_Scale = 2;
  Set_numPoints(gOSC_MODE.oscNumPoints);
  loop_pass();
  ASSERT_EQ(wrSRAM, 2);
  const std::vector<int> a = rise_spacing(INFO_A.DATA), b = rise_spacing(INFO_B.DATA);
  ASSERT_GE(a.size(), 1u);
  ASSERT_GE(b.size(), 3u);
  for (int gap : a) EXPECT_NEAR(gap, 200, 2);
  for (int gap : b) EXPECT_NEAR(gap, 100, 2);
  const board::Framebuffer& fb = board_.lcd().framebuffer();
  for (int i = 0; i <= 386; ++i) {
    ASSERT_EQ(fb.at(11 + i, 155 + INFO_A.DATA[i]), kColorA) << i;
    ASSERT_EQ(fb.at(11 + i, 65 + INFO_B.DATA[i]), kColorB) << i;
    // The levels, or halfway between them where the magnification filled in.
    ASSERT_TRUE(INFO_A.DATA[i] == 50 || INFO_A.DATA[i] == 0 || INFO_A.DATA[i] == -50) << i;
    ASSERT_TRUE(INFO_B.DATA[i] == 25 || INFO_B.DATA[i] == 0 || INFO_B.DATA[i] == -25) << i;
  }
}

}  // namespace
