/*
 * Drives a USART by polling or by interrupts through its registers. USART_Init sets the frame
 * format, flow control and baud rate but leaves UE alone, so USART_Cmd must still switch the port
 * on.
 */
#include "platform/periph.h"

void USART_Init(USART_TypeDef* USARTx, const USART_InitTypeDef* init) {
  USARTx->CR2 = (USARTx->CR2 & ~USART_CR2_STOP) | init->USART_StopBits;
  uint32_t cr1 = USARTx->CR1 & ~(USART_CR1_M | USART_CR1_PCE | (1u << 9) | USART_CR1_TE | USART_CR1_RE);
  cr1 |= init->USART_WordLength | init->USART_Parity | init->USART_Mode;
  USARTx->CR1 = cr1;
  USARTx->CR3 = (USARTx->CR3 & ~0x0300u) | init->USART_HardwareFlowControl;
  RCC_ClocksTypeDef clocks;
  RCC_GetClocksFreq(&clocks);
  // USART1 is clocked from APB2, the others from APB1. With pclk 36 MHz and 115200 baud the exact
  // quotient is 312.5, and adding half the baud rate first makes it 313. The baud rate is the
  // divisor and must not be zero.
  const uint32_t pclk = (USARTx == USART1) ? clocks.PCLK2_Frequency : clocks.PCLK1_Frequency;
  // BRR holds USARTDIV in 12.4 fixed point, i.e. pclk / baud, rounded.
  USARTx->BRR = (pclk + init->USART_BaudRate / 2u) / init->USART_BaudRate;
}
void USART_Cmd(USART_TypeDef* USARTx, FunctionalState state) {
  USARTx->CR1 = state != DISABLE ? (USARTx->CR1 | USART_CR1_UE) : (USARTx->CR1 & ~USART_CR1_UE);
}
void USART_ITConfig(USART_TypeDef* USARTx, uint16_t it, FunctionalState state) {
  // The low five bits of it number the enable bit in CR1, and its high byte numbers the flag in
  // SR: 0x0525 gives bit 5 in both.
  const uint32_t en = 1u << (it & 0x1Fu);
  USARTx->CR1 = state != DISABLE ? (USARTx->CR1 | en) : (USARTx->CR1 & ~en);
}
void USART_SendData(USART_TypeDef* USARTx, uint16_t data) { USARTx->DR = data & 0x1FFu; }
// Reading DR also clears RXNE, so read once for each received word.
uint16_t USART_ReceiveData(USART_TypeDef* USARTx) { return static_cast<uint16_t>(USARTx->DR & 0x1FFu); }
FlagStatus USART_GetFlagStatus(USART_TypeDef* USARTx, uint16_t flag) {
  return (USARTx->SR & flag) ? SET : RESET;
}
ITStatus USART_GetITStatus(USART_TypeDef* USARTx, uint16_t it) {
  const uint32_t en = 1u << (it & 0x1Fu), flag = 1u << (it >> 8);
  return ((USARTx->CR1 & en) && (USARTx->SR & flag)) ? SET : RESET;
}
void USART_ClearITPendingBit(USART_TypeDef* USARTx, uint16_t it) {
  USARTx->SR = ~(1u << (it >> 8)) & 0x3FFu;
}
