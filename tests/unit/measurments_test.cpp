// The automatic measurements at the bus: samples put straight into the
// channel records, the sets run frame by frame, the panel's value field read
// back from the panel model. V/div row 3 (0.1 V/div) makes a sample step 4 mV.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Font.h"
#include "Measurments.h"
#include "Processing_and_output.h"
#include "fonts.h"
#include "gInterface_MENU.h"
#include "gui_fixture.h"
#include "hx8352.h"
#include "main.h"

namespace {

// --- converters ----------------------------------------------------------

struct ConverterCase {
  char kind;  // 'v' volts (setting: V/div row), 't' time (setting: decimation), 'f' frequency
  uint32_t setting;  //
  double input;
  const char* text;
  double value;  // the scaled value returned
};

std::string convert(const ConverterCase& c, float* value) {
  char text[10];
  std::memset(text, 'X', sizeof text);
  pINFO = &INFO_A;
  switch (c.kind) {
    case 'v':
      INFO_A.Div = static_cast<uint8_t>(c.setting);
      *value = cnvrtToVolts(static_cast<float>(c.input), text);
      break;
    case 't':
      gOSC_MODE.oscSweep = c.setting;
      *value = cnvrtToTime(static_cast<float>(c.input), text);
      break;
    default:
      *value = cnvrtToFrequency(c.input, text);
  }
  if (std::memchr(text, '\0', sizeof text) == nullptr) return "<not terminated in ten bytes>";
  return text;
}

// The converters read the time base's scale (Swip_Scale) that other cases
// change: from the power-on state, whatever ran before in this process.
using Converters = FirmwareTest;

TEST_F(Converters, TextsWithUnitsDecimalsTruncationAndSign) {
  const ConverterCase cases[] = {
      {'v', 0, 25, "10mV ", 10},               // 10 mV/div: 25 steps are one division
      {'v', 6, 25, "1.00V ", 1},               // 1 V/div
      {'v', 6, -12.5, "-500mV ", -500},        // -0.5 V
      {'v', 0, -2498.75, "-0.99V ", -0.9995},  // -999.5 mV keeps its sign with a 0 integer part
      {'v', 3, 0, "0mV ", 0},
      {'v', 0, -1, "-0mV ", -0.4},      // a negative value always shows its sign
      {'v', 3, 249.75, "999mV ", 999},  // the largest millivolt text
      {'v', 3, 250, "1.00V ", 1},
      {'v', 3, 262.5, "1.05V ", 1.05},     // fraction digits zero-padded
      {'v', 6, 32.25, "1.29V ", 1.29},     // 1290 mV: not 1.28 from the float below 1.29
      {'v', 3, 2499.75, "9.99V ", 9.999},  // 9999 mV
      {'v', 3, 2500, "10.0V ", 10},        // past 9999 mV one decimal
      {'v', 3, -3000, "-12.0V ", -12},
      {'v', 11, -128, "-256.0V ", -256},  // 50 V/div, the lowest sample
      {'t', 0, 25, "250nS ", 250},        // fastest time base
      {'t', 3, 25, "1.0uS ", 1},          // 1000 ns
      {'t', 0, 99, "990nS ", 990},
      {'t', 0, 999, "9.9uS ", 9.99},
      {'t', 0, 1000, "10uS ", 10},
      {'t', 0, 99999, "999uS ", 999.99},
      {'t', 0, 100000, "1.00mS ", 1},
      {'t', 3999, 29, "1.16mS ", 1.16},       // 1 ms/div: 40 us a sample
      {'t', 3999999, 24, "960.00mS ", 960},   // 1 S/div: 40 ms a sample; nine characters
      {'t', 3999999, 25, "1.00S ", 1},        // from 1000 ms on in seconds
      {'t', 3999999, 389, "15.56S ", 15.56},  // the widest trace at the slowest time base
      {'f', 0, 1000, "1.00MH", 1},
      {'f', 0, 2000, "500kH", 500},
      {'f', 0, 2000000, "500.0 H", 500},
      {'f', 0, 20, "50.00MH", 50},  // the closest cursors at the fastest time base
      {'f', 0, 3000, "333kH", 333.333},
      {'f', 0, 1000000, "1kH", 1},
      {'f', 0, 1000001, "999.9 H", 999.999},
      {'f', 0, 1.556e10, "0.0 H", 0.0643},
      {'f', 0, 0, "--MH", 0},  // no period: no number
  };
  for (const auto& c : cases) {
    float value = 0;
    EXPECT_EQ(convert(c, &value), c.text) << c.kind << " " << c.setting << " " << c.input;
    if (c.input != 0 || c.kind != 'f')
      EXPECT_NEAR(value, c.value, std::max(1e-3, 1e-5 * std::abs(c.value))) << c.text;
  }
}

// Whatever the value, a converter writes at most ten bytes; a value whose
// text would not fit shows no number at all rather than a cut one.
TEST_F(Converters, NeverWritePastTenBytes) {
  pINFO = &INFO_A;
  INFO_A.Div = 0;
  gOSC_MODE.oscSweep = 3999999;
  struct {
    std::function<void(char*)> call;
    const char* text;
  } cases[] = {
      {[](char* t) { cnvrtToVolts(1e30f, t); }, "--V "},
      {[](char* t) { cnvrtToVolts(-3e7f, t); }, "--V "},  // "-12000.0V " would be ten characters
      {[](char* t) { cnvrtToTime(1e30f, t); }, "--S "},
      {[](char* t) { cnvrtToTime(24, t); }, "960.00mS "},
      {[](char* t) { cnvrtToFrequency(-0.5, t); }, "--MH"},
      {[](char* t) { cnvrtToFrequency(__builtin_nan(""), t); }, "-- H"},
  };
  for (const auto& c : cases) {
    char buf[16];
    std::memset(buf, 'X', sizeof buf);
    c.call(buf);
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(std::string(buf + 10, 6), "XXXXXX") << c.text;
  }
  EXPECT_FLOAT_EQ(cnvrtToFrequency(2000, nullptr), 500.0f);
  EXPECT_FLOAT_EQ(cnvrtToTime(25, nullptr), 1.0f);
}

// --- the value texts against double precision ----------------------------

// The value text formed in double precision: |value| * scale * (1 + 4e-7) in
// doubles, truncated. The converters form it without doubles and must give
// the same characters.
std::string DoubleText(double scaled, int precision, const char* unit) {
  const int scale = precision == 0 ? 1 : precision;
  const double magnitude = std::fabs(scaled) * scale * (1.0 + 4e-7);
  std::string text;
  if (std::isfinite(magnitude) && magnitude < 1e9) {
    const auto units = static_cast<uint32_t>(magnitude);
    if (scaled < 0) text += '-';
    text += std::to_string(units / scale);
    if (precision != 0) {
      std::string fraction = std::to_string(units % scale);
      if (precision == 100 && fraction.size() < 2) fraction.insert(0, "0");
      text += "." + fraction;
    }
  }
  if (text.empty() || text.size() + std::strlen(unit) > 9) text = "--";
  return text + unit;
}

std::string ValueText(float scaled, int precision, const char* unit) {
  char text[10];
  Meas_ValueText(scaled, precision, unit, text);
  return text;
}

// Floats from bit patterns `first`, `first` + step, ... below `end` (both
// signs, the infinities and NaNs among them); the first three mismatches.
std::string Mismatches(uint64_t first, uint64_t end, uint64_t step) {
  std::string out;
  int count = 0;
  for (const int precision : {0, 10, 100}) {
    for (uint64_t b = first; b < end; b += step) {
      const auto x = std::bit_cast<float>(static_cast<uint32_t>(b));
      const std::string want = DoubleText(x, precision, "V ");
      if (ValueText(x, precision, "V ") != want && ++count <= 3)
        out += std::to_string(x) + " /" + std::to_string(precision) + ": " + want + "\n";
    }
  }
  return out;
}

// A sweep through all four thousand million floats (every 4099th pattern),
// and each float within two steps of a value where the digits change: the
// integer product's truncation is the double one's. ZELVIK3_EXHAUSTIVE=1 takes
// every float instead (minutes, on all cores).
TEST(ValueText, SameDigitsAsDoublePrecision) {
  if (std::getenv("ZELVIK3_EXHAUSTIVE") != nullptr) {
    std::vector<std::string> found(std::max(2u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    for (size_t i = 0; i < found.size(); ++i)
      workers.emplace_back([&, i] { found[i] = Mismatches(i, uint64_t{1} << 32, found.size()); });
    for (auto& w : workers) w.join();
    for (const auto& f : found) EXPECT_EQ(f, "");
    return;
  }
  EXPECT_EQ(Mismatches(0, uint64_t{1} << 32, 4099), "");
  std::string edges;
  for (const int precision : {0, 10, 100}) {
    const int scale = precision == 0 ? 1 : precision;
    for (uint32_t n = 1; n < 1000000000u; n += n < 200000 ? 1 : 9973) {
      const float edge = static_cast<float>(n / (scale * (1.0 + 4e-7)));
      uint32_t b = std::bit_cast<uint32_t>(edge) - 2;
      for (int k = 0; k < 5; ++k, ++b) {
        const auto x = std::bit_cast<float>(b);
        if (ValueText(x, precision, "") != DoubleText(x, precision, "") && edges.size() < 200)
          edges += std::to_string(x) + " /" + std::to_string(precision) + "\n";
      }
    }
  }
  EXPECT_EQ(edges, "");
}

// The RMS row's root of every mean square up to the domain's end, bit for bit
// the library's sqrtf.
TEST(Root, EveryMeanAsSqrtf) {
  std::string out;
  for (uint32_t m = 0; m < 65536; ++m) {
    const float want = std::sqrt(static_cast<float>(m));
    if (std::bit_cast<uint32_t>(Meas_Root(m)) != std::bit_cast<uint32_t>(want) && out.size() < 200)
      out += std::to_string(m) + " ";
  }
  EXPECT_EQ(out, "");
}

// The frequency texts of every period the measurement gives: each column
// count the buffer allows at every time base and magnification.
TEST(ValueText, FrequencyOfEveryMeasuredPeriodAsInDoublePrecision) {
  std::string out;
  for (const uint32_t sweep : sweep_coff) {
    for (const int magnify : {1, 2, 5, 10}) {
      for (int columns = 0; columns <= static_cast<int>(sizeof(CH_INFO::DATA)); ++columns) {
        // The period as the measurement forms it in F_Meas.
        const float ns = static_cast<float>(columns) * static_cast<float>(sweep) * 10.0f /
                         static_cast<float>(magnify);
        const double v = ns;
        const std::string want = v <= 1000.0      ? DoubleText(1000.0 / v, 100, "MH")
                                 : v <= 1000000.0 ? DoubleText(1000000.0 / v, 0, "kH")
                                                  : DoubleText(1000000000.0 / v, 10, " H");
        char text[10];
        cnvrtToFrequency(ns, text);
        if (text != want && out.size() < 300) out += std::to_string(ns) + ": " + text + "\n";
      }
    }
  }
  EXPECT_EQ(out, "");
}

// --- the sets at the bus -------------------------------------------------

struct Box {
  int x0, y0, x1, y1;
  bool contains(const PixelWrite& p) const {
    return x0 <= p.x && p.x <= x1 && y0 <= p.y && p.y <= y1;
  }
};

class MeasTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    LCD_SetFont(&lucidaConsole10ptFontInfo);
    LCD_SetBackColor(0x0000);  // not the panel's colour: the print must choose it
    INFO_A.Div = 3;
    INFO_B.Div = 3;
    gOSC_MODE.oscSweep = 0;
    measCursor1 = 50;
    measCursor2 = 250;
    pINFO = &INFO_A;
    Init_Meas_Values();
    pixels_.clear();
  }

  static void Fill(CH_INFO& ch, const std::function<int(int)>& sample) {
    for (int i = 0; i < 800; ++i) ch.DATA[i] = static_cast<int8_t>(sample(i));
  }
  static void Frames(void (*set)(), int n, CH_INFO& ch = INFO_A) {
    for (int i = 0; i < n; ++i) {
      pINFO = &ch;
      set();
    }
  }
  static std::string Texts(const MeasINFO* rows, int first, int count = 5) {
    std::string out;
    for (int i = first; i < first + count; ++i) out += std::string("[") + rows[i].Text + "]";
    return out;
  }
  // The text of row `row` (0-4 of the block) as it sits in the value field.
  static Box RowBox(bool channel_a, int row) {
    const int y = 131 - 14 * row + (channel_a ? 75 : 0);
    return {345, y, 398, y + 11};
  }
  // Which of the five rows the writes since the last clear touched; any
  // write outside the field fails.
  std::string RowsWritten(bool channel_a) {
    std::string rows;
    for (const PixelWrite& p : pixels_) {
      bool inside = false;
      for (int r = 0; r < 5; ++r)
        if (RowBox(channel_a, r).contains(p)) {
          inside = true;
          if (rows.find(char('0' + r)) == std::string::npos) rows += char('0' + r);
        }
      EXPECT_TRUE(inside) << "pixel outside the value rows: (" << p.x << ", " << p.y << ")";
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

// Cursors at 50 and 250: samples 39 to 238, 200 of them.
TEST_F(MeasTest, ConstantTraceAtSample10) {
  Fill(INFO_A, [](int) { return 10; });
  Frames(All_Measurments_Menu_1, 99);
  EXPECT_TRUE(pixels_.empty()) << "printed before the 100th frame";
  Frames(All_Measurments_Menu_1, 1);
  EXPECT_EQ(Texts(measurments_A, 0), "[0mV ][2.0uS ][40mV ][40mV ][0]");
  EXPECT_EQ(RowsWritten(true), "01234");
  EXPECT_EQ(gMAX, 10);
  EXPECT_EQ(gMIN, 10);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(measurments_A[i].Val, 0.0f) << i;
  // The text is opaque in the panel's colour around ink in the trace colour.
  for (const PixelWrite& p : pixels_)
    ASSERT_TRUE(p.color == INFO_A.Color || p.color == Active_BackColor) << std::hex << p.color;
}

TEST_F(MeasTest, Set1OfSquaresAndSteps) {
  const struct {
    const char* name;
    std::function<int(int)> sample;
    const char* texts;  // Vpp, dT, Vdc, RMS, DC%
  } cases[] = {
      // 40 for 5 samples, -20 for 15: mean square 700, sqrt 26.46 steps.
      {"duty 25", [](int i) { return (i - 39) % 20 < 5 ? 40 : -20; },
       "[240mV ][2.0uS ][40mV ][105mV ][25]"},
      // Half and half: mean square 1000, sqrt 31.62 steps.
      {"duty 50", [](int i) { return (i - 39) % 40 < 20 ? 40 : -20; },
       "[240mV ][2.0uS ][40mV ][126mV ][50]"},
      // Threshold (10 + 11) / 2 = 10: nothing lies below it.
      {"10 and 11", [](int i) { return i % 2 ? 11 : 10; }, "[4mV ][2.0uS ][40mV ][41mV ][100]"},
      // Threshold -21 / 2 = -10, truncated toward zero: nothing lies above it.
      {"-11 and -10", [](int i) { return i % 2 ? -11 : -10; }, "[4mV ][2.0uS ][-40mV ][41mV ][0]"},
  };
  for (const auto& c : cases) {
    Init_Meas_Values();
    Fill(INFO_A, c.sample);
    Frames(All_Measurments_Menu_1, 100);
    EXPECT_EQ(Texts(measurments_A, 0), c.texts) << c.name;
  }
}

// Averages of frames that differ: the sums, divided by 100.
TEST_F(MeasTest, RowsAverageOverOneHundredFrames) {
  for (int f = 0; f < 100; ++f) {
    Fill(INFO_A, [f](int i) { return i == 100 ? (f % 2 ? 11 : 10) : 0; });  // Vpp 10 and 11
    Frames(All_Measurments_Menu_1, 1);
  }
  EXPECT_STREQ(measurments_A[0].Text, "42mV ");  // 10.5 steps
  EXPECT_STREQ(measurments_A[2].Text, "20mV ");  // (11 + 0) / 2 and (10 + 0) / 2 are both 5
}

TEST_F(MeasTest, Set2CursorValuesExtremesAndFrequency) {
  measCursor1 = 60;  // samples 49 to 148; cursor 2's sample 149 lies just outside
  measCursor2 = 160;
  Fill(INFO_A, [](int i) { return i < 228 ? i - 100 : 0; });
  Frames(All_Measurments_Menu_2, 100);
  EXPECT_EQ(Texts(measurments_A, 5), "[-204mV ][196mV ][192mV ][-204mV ][1.00MH]");
  EXPECT_EQ(gMAX, 48);
  EXPECT_EQ(gMIN, -51);
  EXPECT_EQ(RowsWritten(true), "01234");
}

// Channel B's block: its own rows, 75 rows lower, in its own trace colour.
TEST_F(MeasTest, ChannelBPrintsItsOwnBlock) {
  Fill(INFO_A, [](int) { return 50; });
  Fill(INFO_B, [](int) { return -25; });
  Frames(All_Measurments_Menu_1, 100, INFO_B);
  EXPECT_EQ(Texts(measurments_B, 0), "[0mV ][2.0uS ][-100mV ][100mV ][0]");
  EXPECT_EQ(Texts(measurments_A, 0), "[][][][][]");
  EXPECT_EQ(RowsWritten(false), "01234");
  bool ink = false;
  for (const PixelWrite& p : pixels_) {
    ASSERT_TRUE(p.color == INFO_B.Color || p.color == Active_BackColor);
    ink |= p.color == INFO_B.Color;
  }
  EXPECT_TRUE(ink);
}

TEST_F(MeasTest, OnlyChangedRowsAreRedrawn) {
  Fill(INFO_A, [](int i) { return (i - 39) % 40 < 20 ? 40 : -20; });
  Frames(All_Measurments_Menu_1, 100);
  pixels_.clear();
  Frames(All_Measurments_Menu_1, 100);
  EXPECT_EQ(RowsWritten(true), "") << "same values, nothing redrawn";

  Fill(INFO_A, [](int i) { return (i - 39) % 40 < 20 ? 40 : -24; });  // the low level only
  pixels_.clear();
  Frames(All_Measurments_Menu_1, 100);
  EXPECT_EQ(Texts(measurments_A, 0), "[256mV ][2.0uS ][32mV ][131mV ][50]");
  EXPECT_EQ(RowsWritten(true), "023") << "dT and the duty cycle are unchanged";

  // Set 2: the frequency row is redrawn at every print.
  Init_Meas_Values();
  Frames(All_Measurments_Menu_2, 100);
  pixels_.clear();
  Frames(All_Measurments_Menu_2, 100);
  EXPECT_EQ(RowsWritten(true), "4");
}

// The same sample count reads as another time after a change of the time
// base, and the same steps as other volts after a change of V/div: such a
// row is redrawn although its value did not change.
TEST_F(MeasTest, RowsFollowANewTimeBaseOrVDiv) {
  Fill(INFO_A, [](int) { return 10; });
  Frames(All_Measurments_Menu_1, 100);
  gOSC_MODE.oscSweep = 3;
  pixels_.clear();
  Frames(All_Measurments_Menu_1, 100);
  EXPECT_STREQ(measurments_A[1].Text, "8.0uS ");
  EXPECT_EQ(RowsWritten(true), "1");

  INFO_A.Div = 6;  // 1 V/div: 40 mV a step
  pixels_.clear();
  Frames(All_Measurments_Menu_1, 100);
  EXPECT_EQ(Texts(measurments_A, 0), "[0mV ][8.0uS ][400mV ][400mV ][0]");
  EXPECT_EQ(RowsWritten(true), "23");
}

// After Init_Meas_Values the panel is empty, so the first print draws every
// row, also one whose sum equals the 1.0 that marks the OLD_ rows.
TEST_F(MeasTest, FirstPrintAfterInitDrawsEveryRow) {
  for (int f = 0; f < 100; ++f) {
    Fill(INFO_A, [f](int i) { return f == 0 && i == 100 ? 1 : 0; });  // Vpp sum 1.0
    Frames(All_Measurments_Menu_1, 1);
  }
  EXPECT_STREQ(measurments_A[0].Text, "0mV ");
  EXPECT_EQ(RowsWritten(true), "01234");
}

// Texts wider than the field (columns 345 to 398) lose the unit's blank,
// then fraction digits; nothing is written past the field.
TEST_F(MeasTest, TextsStayInsideTheValueField) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"-999mV ", "-999mV "},                           // 51 columns: fits as it is
      {"-111.1V ", "-111.1V"},                          // 58 columns; 54 without the blank
      {"11.11MH", "11.1MH"},    {"10.00MH", "10.0MH"},  // one column too wide
      {"100.00mS ", "100mS"},                           // 67 columns; 55 with one decimal
      {"999.99mS ", "999.9mS"}, {"111.11mS ", "111mS"}, {"15.56S ", "15.56S "},
  };
  for (const auto& c : cases) {
    LCD_FillScreen(kFill);
    LCD_SetBackColor(Active_BackColor);
    LCD_SetTextColor(0xFFFF);
    LCD_PutStrig(345, 150, 0, c.shown);
    const board::Framebuffer expected = fb();
    LCD_FillScreen(kFill);
    pixels_.clear();
    Print_Meas_Text(150, c.text, 0xFFFF);
    EXPECT_TRUE(fb() == expected) << c.text;
    for (const PixelWrite& p : pixels_)
      ASSERT_TRUE(p.x >= 345 && p.x <= 398) << c.text << " at column " << p.x;
  }
  // The controller's window is the whole screen again afterwards.
  EXPECT_EQ(panel().window(), (board::Hx8352Panel::Window{0, 0, 399, 239}));
}

// In the minimum/maximum mode column i shows DATA[2i] and DATA[2i + 1]: the
// range between the cursors is twice as many samples, its time the same.
TEST_F(MeasTest, MinMaxModeMeasuresTheColumnsBetweenTheCursors) {
  InterpolationMODE = 2;
  changeInterpolation(2);
  Fill(INFO_A, [](int i) {
    if (i == 400) return -40;  // column 200 (screen column 211)
    if (i == 401) return 50;
    return i % 2 ? 30 : -30;
  });
  Frames(All_Measurments_Menu_1, 100);
  EXPECT_EQ(Texts(measurments_A, 0), "[360mV ][2.0uS ][20mV ][120mV ][50]");
  Frames(All_Measurments_Menu_2, 100);
  EXPECT_EQ(Texts(measurments_A, 5), "[-120mV ][-120mV ][200mV ][-160mV ][500kH]");
}

// At the magnified time bases a sample covers 2, 5 or 10 columns, so the
// columns between the cursors last that much less: at "125ns/Div" (x2) 200
// columns are 1.0 us, not 2.0 us. The information line's X is a column
// count read the same way.
TEST_F(MeasTest, MagnifiedTimeBasesScaleDtFrequencyAndX) {
  const struct {
    uint8_t scale;
    const char *dt, *f, *x;
  } cases[] = {{1, "[2.0uS ]", "[1.00MH]", "2.0uS "},
               {2, "[1.0uS ]", "[2.00MH]", "1.0uS "},
               {5, "[400nS ]", "[5.00MH]", "400nS "},
               {10, "[200nS ]", "[10.00MH]", "200nS "}};
  gOSC_MODE.oscSweep = 0;
  Fill(INFO_A, [](int i) { return i % 7; });
  for (const auto& c : cases) {
    Swip_Scale = c.scale;
    Init_Meas_Values();
    measCursor1 = 50, measCursor2 = 250;
    Frames(All_Measurments_Menu_1, 100);
    EXPECT_EQ(Texts(measurments_A, 1, 1), c.dt) << int{c.scale};
    measCursor1 = 60, measCursor2 = 160;
    Frames(All_Measurments_Menu_2, 100);
    EXPECT_EQ(Texts(measurments_A, 9, 1), c.f) << int{c.scale};
    char text[10];
    cnvrtToTime(200, text);
    EXPECT_STREQ(text, c.x) << int{c.scale};
  }
  Swip_Scale = 1;
}

// The range is bounded by the sample buffer even with cursors that the menu
// would never leave there.
TEST_F(MeasTest, CursorsOutsideTheBufferReadNoOtherMemory) {
  Fill(INFO_A, [](int i) { return i == 0 ? 7 : (i == 799 ? -7 : 0); });
  measCursor1 = 0;     // index -11
  measCursor2 = 1000;  // index 989
  Frames(All_Measurments_Menu_2, 100);
  EXPECT_EQ(Texts(measurments_A, 5), "[28mV ][-28mV ][28mV ][0mV ][125kH]");  // 799 samples
}

}  // namespace
