/*
 * Checks the divider table, the switching of a channel's divider and the amplifier enable lines by
 * what reaches the board's pins and CPLD. The fixture puts relay edges into the same list as the
 * inherited register writes, so one comparison covers the order between them. The cases of a table
 * share one board, each starting from the state the last one left.
 */
#include <cstring>

#include "acquisition_fixture.h"
#include "hw/cpld_map.h"

namespace {

namespace cpld = hw::cpld;
using support::W;

using Writes = std::vector<std::string>;

TEST(DivCoeffMassive, RowsOfTheVoltsPerDivisionTable) {
  // In the codes, the low three bits are the select value and bit 7 marks the rows that expect the
  // relay line low: 0x83 is select 3, line low.
  const struct {
    float gain;
    uint8_t code;
    const char* text;
  } rows[] = {{10.0f, 0x03, "10mV/Div"}, {5.0f, 0x00, "20mV/Div"},   {2.0f, 0x02, "50mV/Div"},
              {1.0f, 0x01, "0.1 V/Div"}, {0.5f, 0x06, "0.2 V/Div"},  {0.2f, 0x04, "0.5 V/Div"},
              {0.1f, 0x83, "1.0 V/Div"}, {0.05f, 0x80, "2.0 V/Div"}, {0.02f, 0x82, "5.0 V/Div"},
              {0.01f, 0x81, "10 V/Div"}, {0.005f, 0x86, "20 V/Div"}, {0.002f, 0x84, "50 V/Div"}};
  for (uint8_t i = 0; i < 12; ++i) {
    EXPECT_EQ(Div_Coeff_massive[i].Gain_Coeff, rows[i].gain) << int(i);
    EXPECT_EQ(Get_AnalogDivider_Gain_Coeff(i), rows[i].gain) << int(i);
    EXPECT_EQ(Div_Coeff_massive[i].CODE_74HC4051, rows[i].code) << int(i);
    EXPECT_STREQ(Div_Coeff_massive[i].V_DIV_Text, rows[i].text) << int(i);
  }
}

class AnalogTest : public AcquisitionTest {
 protected:
  void SetUp() override {
    AcquisitionTest::SetUp();
    // The relay line's changes, in order.
    for (int pin : {10, 11})
      board_.gpioc().on_change(pin, [this, pin](bool high) {
        // Only the text is compared, so the time and line states are fillers.
        writes_.push_back(
            {"PC" + std::to_string(pin) + (high ? "+" : "-"), 0, false, false, false});
      });
  }
};

// Relay first, then the channel's select bits cleared, then the new code;
// the other bits of register 12 stay.
TEST_F(AnalogTest, ChangeAnalogDividerLineAndRegisterSequence) {
  EPM570_Write_Register(12, 0xD4);  // backlight, capture bit, B code 2, A code 4
  // Only changes are recorded, so both lines must start high for the first falling edge to appear.
  GPIOC->BSRR = GPIO_Pin_10 | GPIO_Pin_11;
  struct Case {
    const char* what;
    uint8_t channel, row;
    const char* text;
    Writes expected;
  };
  // B's select bits sit three places up: 0xD0 with bits 3 to 5 cleared is 0xC0, and code 1 shifted
  // by three makes 0xC8.
  const Case cases[] = {
      {"A row 5 to 6",
       0,
       6,
       "1.0 V/Div",
       {"PC10-", W(cpld::kExtPin1, 0xD0), W(cpld::kExtPin1, 0xD3)}},
      {"A back to row 1",
       0,
       1,
       "20mV/Div",
       {"PC10+", W(cpld::kExtPin1, 0xD0), W(cpld::kExtPin1, 0xD0)}},
      {"B to row 9", 1, 9, "10 V/Div", {"PC11-", W(cpld::kExtPin1, 0xC0), W(cpld::kExtPin1, 0xC8)}},
      {"B to row 9 again: the line already low",
       1,
       9,
       "10 V/Div",
       {W(cpld::kExtPin1, 0xC0), W(cpld::kExtPin1, 0xC8)}},
  };
  for (const Case& c : cases) {
    writes_.clear();
    const char* text = Change_AnalogDivider(c.channel, c.row);
    EXPECT_EQ(written(), c.expected) << c.what;
    EXPECT_STREQ(text, c.text) << c.what;
    EXPECT_EQ(EPM570_extPin_1_DATA, board_.cpld().reg(hw::cpld::kExtPin1)) << c.what;
  }
  writes_.clear();
  EXPECT_EQ(Change_AnalogDivider(2, 0), nullptr);
  EXPECT_TRUE(writes_.empty());
  // The front end follows: B on the 10 V row.
  board_.front_b().refresh();
  // Rows 3 and 9 share select 1, so only the low relay line tells them apart.
  EXPECT_EQ(board_.front_b().row(), 9);
}

TEST_F(AnalogTest, ControlAD8129LeavesTheLineOfAChannelThatIsOffLow) {
  struct Case {
    uint8_t en_a, en_b, state;
    bool pa11, pb0;
  };
  // Order matters: the last case expects PB0 high because the case before it raised it.
  const Case cases[] = {
      {1, 1, 1, true, true},  {1, 1, 0, false, false},
      {1, 0, 1, true, false}, {1, 0, 0, false, false},
      {0, 1, 1, false, true}, {0, 0, 7, false, true},  // both off: neither line is touched
  };
  for (const Case& c : cases) {
    gChannel_A.EN = c.en_a;
    gChannel_B.EN = c.en_b;
    Control_AD8129(c.state);
    EXPECT_EQ(board_.gpioa().level(11), c.pa11) << int(c.en_a) << int(c.en_b) << int(c.state);
    EXPECT_EQ(board_.gpiob().level(0), c.pb0) << int(c.en_a) << int(c.en_b) << int(c.state);
  }
}

}  // namespace
