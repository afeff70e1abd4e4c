// The channel menus' zero trim on TIM3 and trace offset, handlers at the bus.
#include <string>
#include <vector>

#include "ChannelsMenu.h"
#include "Processing_and_output.h"
#include "User_Interface.h"
#include "scope_screen_fixture.h"

namespace {

class ChannelTrimTest : public ScopeScreenTest {
protected:
  void Key(void (*handler)(), uint8_t key) {
    ButtonsBits = key;
    handler();
    ButtonsBits = KEY_NONE;
  }
};

TEST_F(ChannelTrimTest, ZeroTrimStopsAt1023And0) {
  const struct {
    uint16_t before;
    uint8_t key;
    uint16_t after;
  } rows[] = {{1022, KEY_RIGHT, 1023}, {1023, KEY_RIGHT, 1023},
              {1, KEY_LEFT, 0},        {0, KEY_LEFT, 0},
              {500, KEY_OK, 500},      {500, KEY_UP, 500}};
  for (const auto &r : rows) {
    INFO_A.Zero_PWM_values[INFO_A.Div] = r.before;
    TIM_SetCompare4(TIM3, r.before);
    Key(CorrectZ_CH_A, r.key);
    EXPECT_EQ(INFO_A.Zero_PWM_values[INFO_A.Div], r.after)
        << r.before << " " << int(r.key);
    EXPECT_EQ(TIM3->CCR4, r.after) << r.before << " " << int(r.key);
  }
  EXPECT_EQ(TIM3->CCR3, 320u); // channel B's untouched
}

// One count a repeat, also once the key has repeated ten times; channel B on
// CCR3 and its own row.
TEST_F(ChannelTrimTest, ZeroTrimStepsByOneWhileHeld) {
  INFO_B.Div = 4;
  INFO_B.Zero_PWM_values[4] = 400;
  TIM_SetCompare3(TIM3, 400);
  speed_up_cnt = 0;
  for (int i = 0; i < 15; ++i) {
    Key(CorrectZ_CH_B, KEY_RIGHT);
    speed_up_cnt = speed_up_cnt + 1;
  }
  EXPECT_EQ(TIM3->CCR3, 415u);
  EXPECT_EQ(INFO_B.Zero_PWM_values[4], 415);
  EXPECT_EQ(INFO_B.Zero_PWM_values[11], 320);  // built in
  EXPECT_EQ(TIM3->CCR4, 320u);
}

// After the start-up the register holds the start-up's value while the row's
// entry may be 0: stepping down must not wrap the entry to 65535.
TEST_F(ChannelTrimTest, ZeroTrimNeverLeavesTheCompareRange) {
  INFO_A.Zero_PWM_values[INFO_A.Div] = 0;
  TIM_SetCompare4(TIM3, 320);
  Key(CorrectZ_CH_A, KEY_LEFT);
  EXPECT_EQ(INFO_A.Zero_PWM_values[INFO_A.Div], 0);
  EXPECT_EQ(TIM3->CCR4, 320u);
}

// Held Right: ten steps of 1, then 5 a repeat, up to just above
// upperLimit - 12 (214), from where the next key brings it back to 214.
TEST_F(ChannelTrimTest, OffsetStepsByOneThenFiveAndStopsAtTheTop) {
  ASSERT_EQ(INFO_A.Position, 155);
  speed_up_cnt = 0;
  std::vector<int> seen;
  for (int i = 0; i < 21; ++i) {
    Key(OFFSET_CH_A, KEY_RIGHT);
    seen.push_back(INFO_A.Position);
  }
  EXPECT_EQ(seen, (std::vector<int>{156, 157, 158, 159, 160, 161, 162,
                                    163, 164, 165, 170, 175, 180, 185,
                                    190, 195, 200, 205, 210, 215, 214}));
  EXPECT_EQ(INFO_B.Position, 65);
}

TEST_F(ChannelTrimTest, OffsetStopsAtTheBottomAndSendsTheTriggerLevels) {
  INFO_B.Position = 28;
  speed_up_cnt = 0;
  std::vector<int> seen;
  for (int i = 0; i < 5; ++i) {
    speed_up_cnt = 0; // released between the keys
    writes_.clear();
    Key(OFFSET_CH_B, KEY_LEFT);
    seen.push_back(INFO_B.Position);
    // The trigger bytes, relative to the zero row, go out again.
    bool level = false;
    for (const auto &w : written())
      level = level || w.rfind("3=", 0) == 0;
    EXPECT_TRUE(level) << i;
  }
  EXPECT_EQ(seen,
            (std::vector<int>{27, 26, 25, 24, 25})); // lowerLimit + 12 is 25
  EXPECT_EQ(speed_up_cnt, 1);
  // Other keys leave it.
  Key(OFFSET_CH_B, KEY_OK);
  Key(OFFSET_CH_B, KEY_UP);
  EXPECT_EQ(INFO_B.Position, 25);
  EXPECT_EQ(INFO_A.Position, 155);
}

} // namespace
