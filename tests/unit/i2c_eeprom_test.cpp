// The byte write and random read of the EEPROM routines, step by step through
// our peripheral library against the I2C and EEPROM models.
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>

#include "fixture.h"

namespace {

constexpr uint8_t kEeprom = 0xA0;

class I2cEepromTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    RCC_APB1PeriphClockCmd(RCC_APB1Periph_I2C1, ENABLE);
    const GPIO_InitTypeDef pins{GPIO_Pin_6 | GPIO_Pin_7, GPIO_Speed_50MHz, GPIO_Mode_AF_OD};
    GPIO_Init(GPIOB, &pins);
    I2C_Cmd(I2C1, ENABLE);
    const I2C_InitTypeDef init{100000, I2C_Mode_I2C,    I2C_DutyCycle_2,
                               1,      I2C_Ack_Disable, I2C_AcknowledgedAddress_7bit};
    I2C_Init(I2C1, &init);
    I2C_ITConfig(I2C1, I2C_IT_ERR, ENABLE);
    ASSERT_EQ(I2C_GetFlagStatus(I2C1, I2C_FLAG_BUSY), RESET);
  }
  // Polls as the firmware does, with its budget of 40960 polls.
  bool wait(uint32_t event) {
    for (uint32_t budget = 0xA000; budget > 0; --budget)
      if (I2C_CheckEvent(I2C1, event) == SUCCESS) return true;
    return false;
  }
  void write_byte(uint16_t address, uint8_t value) {
    I2C_GenerateSTART(I2C1, ENABLE);
    ASSERT_TRUE(wait(I2C_EVENT_MASTER_MODE_SELECT));
    I2C_Send7bitAddress(I2C1, kEeprom, I2C_Direction_Transmitter);
    ASSERT_TRUE(wait(I2C_EVENT_MASTER_TRANSMITTER_MODE_SELECTED));
    for (uint8_t byte :
         {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), value}) {
      I2C_SendData(I2C1, byte);
      ASSERT_TRUE(wait(I2C_EVENT_MASTER_BYTE_TRANSMITTED));
    }
    I2C_GenerateSTOP(I2C1, ENABLE);
  }
  uint8_t random_read(uint16_t address) {
    I2C_GenerateSTART(I2C1, ENABLE);
    EXPECT_TRUE(wait(I2C_EVENT_MASTER_MODE_SELECT));
    I2C_Send7bitAddress(I2C1, kEeprom, I2C_Direction_Transmitter);
    EXPECT_TRUE(wait(I2C_EVENT_MASTER_TRANSMITTER_MODE_SELECTED));
    I2C_SendData(I2C1, static_cast<uint8_t>(address >> 8));
    EXPECT_TRUE(wait(I2C_EVENT_MASTER_BYTE_TRANSMITTED));
    I2C_SendData(I2C1, static_cast<uint8_t>(address));
    EXPECT_TRUE(wait(I2C_EVENT_MASTER_BYTE_TRANSMITTED));
    I2C_GenerateSTART(I2C1, ENABLE);
    EXPECT_TRUE(wait(I2C_EVENT_MASTER_MODE_SELECT));
    I2C_Send7bitAddress(I2C1, kEeprom, I2C_Direction_Receiver);
    EXPECT_TRUE(wait(I2C_EVENT_MASTER_RECEIVER_MODE_SELECTED));
    EXPECT_TRUE(wait(I2C_EVENT_MASTER_BYTE_RECEIVED));
    const uint8_t v = I2C_ReceiveData(I2C1);
    I2C_GenerateSTOP(I2C1, ENABLE);
    return v;
  }
  std::string trace() {
    board_.trace().flush();
    std::ifstream in(trace_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void open_trace() {
    trace_path_ = ::testing::TempDir() + "i2c_eeprom_trace_" + std::to_string(::getpid()) + ".txt";
    ASSERT_TRUE(board_.trace().open(trace_path_));
  }
  std::string trace_path_;
};

TEST_F(I2cEepromTest, ByteWriteSendsHighThenLowAddressAndTheChipThenStaysSilentForItsWriteCycle) {
  open_trace();
  const board::Time t0 = board_.clock().now();
  write_byte(0x0100, 0x40);
  // START, then four bytes of nine 10 us bits.
  const double took_us = board::to_us(board_.clock().now() - t0);
  EXPECT_GE(took_us, 365.0);
  EXPECT_LT(took_us, 375.0);
  board_.clock().advance(board::us(10));  // the STOP
  EXPECT_NE(trace().find(" eeprom W 0x0100 0x40\n"), std::string::npos) << trace();

  // Acknowledge polling: the address is not acknowledged while the chip writes.
  I2C_GenerateSTART(I2C1, ENABLE);
  ASSERT_TRUE(wait(I2C_EVENT_MASTER_MODE_SELECT));
  I2C_Send7bitAddress(I2C1, kEeprom, I2C_Direction_Transmitter);
  EXPECT_FALSE(wait(I2C_EVENT_MASTER_TRANSMITTER_MODE_SELECTED));
  EXPECT_EQ(I2C_GetITStatus(I2C1, I2C_IT_AF), SET);
  I2C_ClearITPendingBit(I2C1, I2C_IT_AF);
  I2C_GenerateSTOP(I2C1, ENABLE);

  board_.clock().advance(board::ms(5));
  EXPECT_EQ(board_.eeprom().contents()[0x0100], 0x40);
  EXPECT_EQ(random_read(0x0100), 0x40);
}

// The single byte is read with acknowledge off and the STOP after it; the
// byte the master clocks in after that must not leak into the next read.
TEST_F(I2cEepromTest, RandomReadsReturnTheirOwnBytes) {
  open_trace();
  board_.eeprom().contents()[0x0002] = 0x40;
  board_.eeprom().contents()[0x003E] = 0x07;
  EXPECT_EQ(random_read(0x0002), 0x40);
  board_.clock().advance(board::ms(10));
  EXPECT_EQ(random_read(0x003E), 0x07);
  board_.clock().advance(board::ms(10));
  EXPECT_EQ(random_read(0x0003), 0xFF);
  const std::string t = trace();
  EXPECT_NE(t.find(" eeprom R 0x0002 0x40\n"), std::string::npos) << t;
  EXPECT_NE(t.find(" eeprom R 0x003e 0x07\n"), std::string::npos) << t;
  EXPECT_EQ(board_.nvic().pending(I2C1_ER_IRQn), false);
}

TEST_F(I2cEepromTest, AbsentChipTimesOutTheAddressStep) {
  board_.eeprom().set_present(false);
  I2C_GenerateSTART(I2C1, ENABLE);
  ASSERT_TRUE(wait(I2C_EVENT_MASTER_MODE_SELECT));
  I2C_Send7bitAddress(I2C1, kEeprom, I2C_Direction_Transmitter);
  EXPECT_FALSE(wait(I2C_EVENT_MASTER_TRANSMITTER_MODE_SELECTED));
  EXPECT_TRUE(board_.nvic().pending(I2C1_ER_IRQn));
  // No STOP after a time-out: the next START is a repeated START on the held bus.
  I2C_GenerateSTART(I2C1, ENABLE);
  EXPECT_TRUE(wait(I2C_EVENT_MASTER_MODE_SELECT));
}

}  // namespace
