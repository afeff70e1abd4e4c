// The quick menu's handlers at the bus: backlight, beep, interpolation and
// its refusals.
#include <string>
#include <vector>

#include "EPM570.h"
#include "Processing_and_output.h"
#include "Quick_Menu.h"
#include "User_Interface.h"
#include "scope_screen_fixture.h"
#include "hw/cpld_map.h"

namespace {

// The handlers as the menu calls them: the key in ButtonsBits.
class QuickMenuTest : public ScopeScreenTest {
protected:
  // Puts the key in ButtonsBits for exactly one handler call, then restores KEY_NONE so that no
  // key stays set for whatever runs next.
  void Key(void (*handler)(), uint8_t key) {
    ButtonsBits = key;
    handler();
    ButtonsBits = KEY_NONE;
  }
};

TEST_F(QuickMenuTest, BacklightKeysThatChangeNothingSendNothing) {
  EXPECT_STREQ(btnLIGHT_INFO.Text, "B.L. MAX");
  Key(BackLight, KEY_RIGHT); // already full
  EXPECT_TRUE(written().empty());
  EXPECT_STREQ(btnLIGHT_INFO.Text, "B.L. MAX");

  Key(BackLight, KEY_LEFT);
  EXPECT_STREQ(btnLIGHT_INFO.Text, "B.L. MIN");
  // A press that changes the level costs one register write. Only the register number is matched
  // here; the level itself is read back from bit 7 of kExtPin1, clear for MIN and set for MAX.
  ASSERT_EQ(written().size(), 1u);
  EXPECT_EQ(written()[0].substr(0, 3), "12=");
  EXPECT_EQ(board_.cpld().reg(hw::cpld::kExtPin1) & 0x80, 0);
  // Drops the write just checked, so the empty checks below, and the count of one after KEY_RIGHT,
  // cover later presses only.
  writes_.clear();

  Key(BackLight, KEY_LEFT); // already dimmed
  EXPECT_TRUE(written().empty());
  Key(BackLight, KEY_OK);
  EXPECT_TRUE(written().empty());
  Key(BackLight, KEY_RIGHT);
  EXPECT_STREQ(btnLIGHT_INFO.Text, "B.L. MAX");
  ASSERT_EQ(written().size(), 1u);
  EXPECT_EQ(board_.cpld().reg(hw::cpld::kExtPin1) & 0x80, 0x80);
}

TEST_F(QuickMenuTest, BeepSwitch) {
  const struct {
    uint8_t key;
    uint8_t enable;
    const char *label;
  } steps[] = {{KEY_OK, 0, "Beep OFF"},
               {KEY_RIGHT, 1, "Beep ON"},
               {KEY_RIGHT, 1, "Beep ON"},
               {KEY_OK, 1, "Beep ON"},
               {KEY_LEFT, 0, "Beep OFF"}};
  // The steps share one running state, so their order matters: KEY_OK after KEY_RIGHT must leave
  // the beep at 1, which shows that OK is not a toggle.
  for (const auto &s : steps) {
    Key(Beep_ON_OFF, s.key);
    EXPECT_EQ(BeepEnable, s.enable) << int(s.key);
    EXPECT_STREQ(BeepEN.Text, s.label) << int(s.key);
  }
}

// Mode 2 needs two samples a column: refused at 250ns/Div (decimation 0) and
// while the time base is magnified.
TEST_F(QuickMenuTest, InterpolationStepsAndRefusals) {
  // Each row sets its own starting state. From mode 1, KEY_RIGHT is refused at decimation 0 with
  // scale 1, and also at decimation 1 with scale 2; only decimation 1 with scale 1 reaches mode 2.
  // The step from 0 to 1 has no such condition and passes even at scale 10.
  const struct {
    uint8_t from;
    uint32_t decimation;
    uint8_t scale;
    uint8_t key;
    uint8_t to;
    const char *label;
  } rows[] = {
      {0, 0, 1, KEY_RIGHT, 1, "int LIN"},  {0, 0, 10, KEY_RIGHT, 1, "int LIN"},
      {1, 0, 1, KEY_RIGHT, 1, nullptr},    {1, 1, 2, KEY_RIGHT, 1, nullptr},
      {1, 1, 1, KEY_RIGHT, 2, " MIN_MAX"}, {2, 1, 1, KEY_RIGHT, 2, nullptr},
      {2, 1, 1, KEY_LEFT, 1, "int LIN"},   {1, 0, 1, KEY_LEFT, 0, "int NONE"},
      {0, 0, 1, KEY_LEFT, 0, nullptr},     {1, 1, 1, KEY_OK, 1, nullptr},
  };
  for (const auto &r : rows) {
    InterpolationMODE = r.from;
    // Selects the drawing function and the point ratio, but leaves InterpolationMODE alone, so
    // both have to be set to start from a consistent mode.
    changeInterpolation(r.from);
    // A marker text: if it survives the key press, the handler did not touch the label.
    Interpolation.Text = "before";
    gOSC_MODE.oscSweep = r.decimation;
    Swip_Scale = r.scale;
    writes_.clear();
    Key(Change_Interpolation, r.key);
    const std::string what =
        std::to_string(r.from) + " " + std::to_string(r.decimation) + " " +
        std::to_string(r.scale) + " key " + std::to_string(r.key);
    EXPECT_EQ(InterpolationMODE, r.to) << what;
    EXPECT_EQ(oscNumPoints_Ratio, r.to == 2 ? 2 : 1) << what;
    // A null label stands for a press without effect, be it a refusal, the end of the range or
    // KEY_OK.
    if (r.label == nullptr) {
      EXPECT_STREQ(Interpolation.Text, "before") << what;
      EXPECT_TRUE(written().empty()) << what;
    } else {
      EXPECT_STREQ(Interpolation.Text, r.label) << what;
      // The point count is sent again (registers 5 to 7).
      std::vector<std::string> regs;
      for (const auto &w : written())
        regs.push_back(w.substr(0, w.find('=')));
      EXPECT_EQ(regs, (std::vector<std::string>{"5", "6", "7"})) << what;
    }
  }
  Swip_Scale = 1;
}

// Both traces drawn in the old mode are gone before the new mode draws.
TEST_F(QuickMenuTest, ModeChangeErasesBothTraces) {
  for (int i = 0; i < 800; ++i) {
    INFO_A.DATA[i] = static_cast<int8_t>(i % 40 - 20);
    INFO_B.DATA[i] = static_cast<int8_t>(20 - i % 30);
  }
  // With a decimation of 0 the second KEY_RIGHT would be refused and mode 2 never reached.
  gOSC_MODE.oscSweep = 1;
  Key(Change_Interpolation, KEY_RIGHT); // joined lines
  ASSERT_EQ(InterpolationMODE, 1);
  Update_Oscillogram();
  const auto trace_pixels = [this] {
    int n = 0;
    for (int x = leftLimit + 1; x < rightLimit; ++x)
      for (int y = lowerLimit + 6; y <= upperLimit - 6; ++y)
        if (at(x, y) == INFO_A.Color || at(x, y) == INFO_B.Color)
          ++n;
    return n;
  };
  // Proves that there is something to erase; without it the zero count below would also pass on a
  // screen where nothing was drawn.
  ASSERT_GT(trace_pixels(), 1000);
  Key(Change_Interpolation, KEY_RIGHT);
  ASSERT_EQ(InterpolationMODE, 2);
  EXPECT_EQ(trace_pixels(), 0);
  // What is left is the empty trace area, grid dots included.
  for (int x = leftLimit + 1; x < rightLimit; ++x)
    for (int y = lowerLimit + 6; y <= upperLimit - 6; ++y)
      ASSERT_EQ(at(x, y), Verify_Grid_Match(x, y)) << x << "," << y;
}

} // namespace
