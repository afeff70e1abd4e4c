/*
 * Sets up an I2C peripheral and gives the single steps of a master transfer: start, address, data,
 * stop. These steps only write registers and do not wait, so the caller polls I2C_CheckEvent or
 * uses the interrupt calls between them. I2C_Init takes its timing from the current APB1 clock, so
 * it must run after the clock tree is set and again if that clock changes.
 */
#include "platform/periph.h"

void I2C_Init(I2C_TypeDef* I2Cx, const I2C_InitTypeDef* init) {
  RCC_ClocksTypeDef clocks;
  RCC_GetClocksFreq(&clocks);
  const uint32_t mhz = clocks.PCLK1_Frequency / 1000000u;
  I2Cx->CR2 = (I2Cx->CR2 & ~I2C_CR2_FREQ) | mhz;

  // CCR and TRISE may only be written with the peripheral off.
  I2Cx->CR1 = I2Cx->CR1 & ~I2C_CR1_PE;
  uint32_t ccr;
  uint32_t trise;
  if (init->I2C_ClockSpeed <= 100000u) {
    // Standard mode has equal low and high times, hence the factor 2: 36 MHz at 100 kHz gives 180,
    // and trise is 37.
    ccr = clocks.PCLK1_Frequency / (init->I2C_ClockSpeed * 2u);
    if (ccr < 4) ccr = 4;
    trise = mhz + 1u;
  } else {
    if (init->I2C_DutyCycle == I2C_DutyCycle_2) {
      // Low to high is 2:1 here, three units per period: 36 MHz at 400 kHz gives 30. The other
      // duty is 16:9, 25 units, and gives 3.
      ccr = clocks.PCLK1_Frequency / (init->I2C_ClockSpeed * 3u);
    } else {
      ccr = (clocks.PCLK1_Frequency / (init->I2C_ClockSpeed * 25u)) | I2C_CCR_DUTY;
    }
    // A divider that rounds down to 0 is not usable, so the smallest value is 1.
    if ((ccr & I2C_CCR_CCR) == 0) ccr |= 1u;
    ccr |= I2C_CCR_FS;
    // The 300 ns rise limit in clock periods plus one: 36 MHz gives 10 + 1 = 11.
    trise = mhz * 300u / 1000u + 1u;
  }
  I2Cx->CCR = ccr;
  I2Cx->TRISE = trise;
  I2Cx->CR1 = I2Cx->CR1 | I2C_CR1_PE;

  // ACK is set only now because the hardware clears it while PE is off.
  uint32_t cr1 = I2Cx->CR1 & ~(I2C_CR1_ACK | 0x000Au);  // SMBUS, SMBTYPE
  cr1 |= init->I2C_Mode | init->I2C_Ack;
  I2Cx->CR1 = cr1;
  I2Cx->OAR1 = static_cast<uint32_t>(init->I2C_AcknowledgedAddress | init->I2C_OwnAddress1);
}

void I2C_Cmd(I2C_TypeDef* I2Cx, FunctionalState state) {
  I2Cx->CR1 = state != DISABLE ? (I2Cx->CR1 | I2C_CR1_PE) : (I2Cx->CR1 & ~I2C_CR1_PE);
}
void I2C_GenerateSTART(I2C_TypeDef* I2Cx, FunctionalState state) {
  I2Cx->CR1 = state != DISABLE ? (I2Cx->CR1 | I2C_CR1_START) : (I2Cx->CR1 & ~I2C_CR1_START);
}
void I2C_GenerateSTOP(I2C_TypeDef* I2Cx, FunctionalState state) {
  I2Cx->CR1 = state != DISABLE ? (I2Cx->CR1 | I2C_CR1_STOP) : (I2Cx->CR1 & ~I2C_CR1_STOP);
}
void I2C_AcknowledgeConfig(I2C_TypeDef* I2Cx, FunctionalState state) {
  I2Cx->CR1 = state != DISABLE ? (I2Cx->CR1 | I2C_CR1_ACK) : (I2Cx->CR1 & ~I2C_CR1_ACK);
}
void I2C_Send7bitAddress(I2C_TypeDef* I2Cx, uint8_t address, uint8_t direction) {
  // The address comes already shifted left, with bit 0 replaced by the direction: 0xA0 goes out as
  // 0xA1 for a read.
  I2Cx->DR = direction != I2C_Direction_Transmitter ? (address | 1u) : (address & 0xFEu);
}
void I2C_SendData(I2C_TypeDef* I2Cx, uint8_t data) { I2Cx->DR = data; }
uint8_t I2C_ReceiveData(I2C_TypeDef* I2Cx) { return static_cast<uint8_t>(I2Cx->DR); }

// Reading SR1 then SR2 is also the sequence that clears ADDR.
ErrorStatus I2C_CheckEvent(I2C_TypeDef* I2Cx, uint32_t event) {
  const uint32_t sr1 = I2Cx->SR1;
  const uint32_t sr2 = I2Cx->SR2;
  // SR1 fills the low half and SR2's low byte the bits above; the mask drops the PEC byte. The
  // test passes when every bit of event is set, even if further flags are up.
  const uint32_t last = (sr1 | (sr2 << 16)) & 0x00FFFFFFu;
  return (last & event) == event ? SUCCESS : ERROR;
}

FlagStatus I2C_GetFlagStatus(I2C_TypeDef* I2Cx, uint32_t flag) {
  // Any bit in the upper half selects SR2, and the lower half is then ignored.
  if (flag & 0xFFFF0000u) return (I2Cx->SR2 & (flag >> 16)) ? SET : RESET;
  return (I2Cx->SR1 & flag) ? SET : RESET;
}
void I2C_ITConfig(I2C_TypeDef* I2Cx, uint16_t it, FunctionalState state) {
  I2Cx->CR2 = state != DISABLE ? (I2Cx->CR2 | it) : (I2Cx->CR2 & ~static_cast<uint32_t>(it));
}
ITStatus I2C_GetITStatus(I2C_TypeDef* I2Cx, uint32_t it) {
  // Bits 26..24 move to CR2 bits 10..8, so 0x01000000 tests 0x100. One enabled bit among those
  // named is enough.
  const uint32_t enable = ((it >> 24) & 0x07u) << 8;  // bits 26..24: ITBUFEN, ITEVTEN, ITERREN
  return ((I2Cx->SR1 & it & 0xFFFFu) && (I2Cx->CR2 & enable)) ? SET : RESET;
}
// Error flags are rc_w0.
void I2C_ClearITPendingBit(I2C_TypeDef* I2Cx, uint32_t it) { I2Cx->SR1 = ~(it & 0xFFFFu) & 0xFFFFu; }
