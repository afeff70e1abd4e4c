// The serial port set up through our peripheral library at 921600 baud and
// driven as the host link does: poll TXE, write the next byte.
#include "fixture.h"

namespace {

class UsartPlatformTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    RCC_APB2PeriphClockCmd(RCC_APB2Periph_USART1, ENABLE);
    const GPIO_InitTypeDef rx{GPIO_Pin_10, GPIO_Speed_50MHz, GPIO_Mode_IN_FLOATING};
    GPIO_Init(GPIOA, &rx);
    const GPIO_InitTypeDef tx{GPIO_Pin_9, GPIO_Speed_50MHz, GPIO_Mode_AF_PP};
    GPIO_Init(GPIOA, &tx);
    const USART_InitTypeDef init{
        921600,          USART_WordLength_8b,           USART_StopBits_1,
        USART_Parity_No, USART_Mode_Rx | USART_Mode_Tx, USART_HardwareFlowControl_None};
    USART_Init(USART1, &init);
    USART_Cmd(USART1, ENABLE);
    // Keeps only the clock reading of each byte; the values themselves are checked through
    // take_transmitted().
    board_.usart1().set_transmit_handler(
        [this](uint8_t) { sent_at_.push_back(board_.clock().now()); });
  }
  std::vector<board::Time> sent_at_;
};

TEST_F(UsartPlatformTest, BytesLeaveTenBitTimesApart) {
  EXPECT_EQ(board_.usart1().read(0x08, 4), 78u);  // BRR: 72 MHz / 921600
  for (uint8_t byte : {0x5B, 0x90, 0x01, 0x00}) {
    // TXE means the data register is free, not that the line is idle. The next byte is queued
    // while the last is still shifting out, so the frames follow without a gap.
    while (USART_GetFlagStatus(USART1, USART_FLAG_TXE) == RESET) {
    }
    USART_SendData(USART1, byte);
  }
  // TC rises only after the last stop bit, so the final byte has left before the checks.
  while (USART_GetFlagStatus(USART1, USART_FLAG_TC) == RESET) {
  }
  EXPECT_EQ(board_.usart1().take_transmitted(), (std::vector<uint8_t>{0x5B, 0x90, 0x01, 0x00}));
  ASSERT_EQ(sent_at_.size(), 4u);
  // A frame is start, 8 data and stop bits: 10 x 78 = 780 clocks at 72 MHz, counted here as 25
  // units each.
  for (size_t i = 1; i < sent_at_.size(); ++i)
    EXPECT_EQ(sent_at_[i] - sent_at_[i - 1], 19500u);  // 10.833 us
}

}  // namespace
