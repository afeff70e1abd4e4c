// The EEPROM routines at the bus: byte write, random read, the series with
// interrupts masked and 10 ms after every byte, time-outs and their count.
#include <array>

#include "GUI_elements.h"
#include "eeprom_WR_RD.h"
#include "main.h"
#include "startup_fixture.h"

namespace {

class EepromBusTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    board_.i2c1().attach(spy_);
    // A byte the chip does not acknowledge raises the error interrupt too;
    // its handler waits for OK and is tested on its own.
    NVIC_DisableIRQ(I2C1_ER_IRQn);
    err_I2C_flag = 0;
  }
  BusSpy spy_{board_};
};

TEST_F(EepromBusTest, ByteWriteSendsTheAddressHighByteFirstAndTheChipStoresIt) {
  uint8_t value = 0x5A;
  eeprom_Write(&value, 0x0100, 1);
  EXPECT_EQ(spy_.log(), "S A0 01 00 5A P");
  EXPECT_EQ(board_.eeprom().contents()[0x0100], 0x5A);
  EXPECT_EQ(err_I2C_flag, 0);
  for (const BusSpy::Event& e : spy_.events) EXPECT_TRUE(e.masked) << e.kind;
  // Left as the caller had them: masked here, as at start-up.
  EXPECT_TRUE(board_.primask());
  __enable_irq();
  eeprom_Write(&value, 0x0101, 1);
  EXPECT_FALSE(board_.primask());
}

TEST_F(EepromBusTest, ReadSeriesMakesOneRandomReadPerAddressWithTenMillisecondsAfterEach) {
  auto& mem = board_.eeprom().contents();
  for (int a = 2; a <= 62; ++a) mem[a] = static_cast<uint8_t>(0x80 + a);
  std::array<uint8_t, 61> buf{};
  eeprom_Read(buf.data(), 2, 61);
  const board::Time end = board_.clock().now();

  ASSERT_EQ(spy_.events.size(), 61u * 7u);
  for (int k = 0; k < 61; ++k) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "S A0 00 %02X S A1 P", 2 + k);
    EXPECT_EQ(spy_.log(7 * k, 7), expected);
    EXPECT_EQ(buf[k], 0x82 + k) << "address " << 2 + k;
    const board::Time stop = spy_.events[7 * k + 6].at;
    const board::Time next = k < 60 ? spy_.events[7 * (k + 1)].at : end;
    // The wait starts when the STOP is asked for; the bus sees it after the
    // byte the receiver is still clocking in (about 90 us).
    EXPECT_GE(next - stop, board::ms(9.9)) << "after address " << 2 + k;
    EXPECT_LT(next - stop, board::ms(10.1)) << "after address " << 2 + k;
  }
  for (const BusSpy::Event& e : spy_.events) ASSERT_TRUE(e.masked);
  EXPECT_EQ(err_I2C_flag, 0);
}

TEST_F(EepromBusTest, NoValuesMeansNoTransactionAndNoWait) {
  uint8_t buf[4] = {1, 2, 3, 4};
  const board::Time t0 = board_.clock().now();
  eeprom_Read(buf, 0, 0);
  eeprom_Write(buf, 0, 0);
  EXPECT_TRUE(spy_.events.empty()) << spy_.log();
  EXPECT_LT(board_.clock().now() - t0, board::ms(0.1));
  EXPECT_EQ(err_I2C_flag, 0);
}

// A silent chip: each byte times out waiting for its address to be taken,
// shows that for 500 ms in red and counts; no STOP follows a time-out.
TEST_F(EepromBusTest, FailingBytesCountAndLeaveTheBufferAlone) {
  board_.eeprom().set_present(false);
  board::Framebuffer during;
  board_.clock().schedule_in(board::ms(250), [&] { during = screen(); });
  const board::Time t0 = board_.clock().now();
  uint8_t buf[2] = {0x11, 0x22};
  eeprom_Read(buf, 5, 1);
  EXPECT_EQ(buf[0], 0x11);
  EXPECT_EQ(err_I2C_flag, 1);
  EXPECT_TRUE(shows_text(during, 20, 180, "I2C Timeout Send7bitAddress", 0xF800));

  eeprom_Write(buf, 0x0040, 2);
  EXPECT_EQ(err_I2C_flag, 3);
  EXPECT_EQ(spy_.log(), "S A0 S A0 S A0");
  EXPECT_GE(board_.clock().now() - t0, board::ms(3 * 510));
}

// The message goes as it came: every pixel of its place shows the screen it
// was drawn over, the trace area's colour with its grid, no black ghost.
TEST_F(EepromBusTest, AFailureMessageLeavesTheScreenAsItWas) {
  LCD_FillScreen(Active_BackColor);
  LCD_DrawGrid(&activeAreaGrid, DRAW);
  const board::Framebuffer before = screen();
  board_.eeprom().set_present(false);
  uint8_t byte = 0;
  eeprom_Read(&byte, 5, 1);
  ASSERT_EQ(err_I2C_flag, 1);
  int differ = 0;
  for (int y = 170; y < 210; ++y)
    for (int x = 0; x < 400; ++x) differ += screen().at(x, y) != before.at(x, y);
  EXPECT_EQ(differ, 0);
}

TEST_F(EepromBusTest, TheFailureCounterWrapsAfter255) {
  board_.eeprom().set_present(false);
  err_I2C_flag = 254;
  uint8_t buf[2] = {};
  eeprom_Write(buf, 0, 2);
  EXPECT_EQ(err_I2C_flag, 0);
}

}  // namespace
