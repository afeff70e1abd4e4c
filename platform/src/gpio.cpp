/*
 * Configures GPIO pins, reads and drives them, and selects alternate pin mappings. Pin arguments
 * are bit masks, so one call can cover several pins of a port. The port's clock, and the AFIO
 * clock for remapping, must be on before these writes take effect.
 */
#include "platform/periph.h"

void GPIO_Init(GPIO_TypeDef* GPIOx, const GPIO_InitTypeDef* init) {
  const uint32_t mode = init->GPIO_Mode;
  uint32_t nibble = (mode & 0x0Cu);  // CNF
  // Bit 4 of the mode marks an output. Inputs leave the two low bits at 0 and ignore the speed;
  // mode 0x18 with speed 3 gives nibble 0xB.
  if (mode & 0x10u) nibble |= static_cast<uint32_t>(init->GPIO_Speed) & 0x3u;
  uint16_t low = init->GPIO_Pin & 0x00FFu, high = static_cast<uint16_t>(init->GPIO_Pin >> 8);
  if (low) {
    // The register is built in a local and stored once, so the selected pins change together and
    // the others keep their nibbles. Pin 13 is bit 5 of high, at shift 20 in CRH.
    uint32_t crl = GPIOx->CRL;
    for (unsigned p = 0; p < 8; ++p)
      if (low & (1u << p)) crl = (crl & ~(0xFu << (4 * p))) | (nibble << (4 * p));
    GPIOx->CRL = crl;
  }
  if (high) {
    uint32_t crh = GPIOx->CRH;
    for (unsigned p = 0; p < 8; ++p)
      if (high & (1u << p)) crh = (crh & ~(0xFu << (4 * p))) | (nibble << (4 * p));
    GPIOx->CRH = crh;
  }
  // Input pull direction lives in ODR.
  if (mode == GPIO_Mode_IPU) GPIOx->BSRR = init->GPIO_Pin;
  if (mode == GPIO_Mode_IPD) GPIOx->BRR = init->GPIO_Pin;
}

uint8_t GPIO_ReadInputDataBit(GPIO_TypeDef* GPIOx, uint16_t pin) {
  return (GPIOx->IDR & pin) ? Bit_SET : Bit_RESET;
}
uint16_t GPIO_ReadInputData(GPIO_TypeDef* GPIOx) { return static_cast<uint16_t>(GPIOx->IDR); }
uint8_t GPIO_ReadOutputDataBit(GPIO_TypeDef* GPIOx, uint16_t pin) {
  return (GPIOx->ODR & pin) ? Bit_SET : Bit_RESET;
}
uint16_t GPIO_ReadOutputData(GPIO_TypeDef* GPIOx) { return static_cast<uint16_t>(GPIOx->ODR); }
// A set or reset is a single store in which zeros leave pins alone, so an interrupt handler
// driving other pins of the port cannot be overwritten. GPIO_Write replaces all sixteen.
void GPIO_SetBits(GPIO_TypeDef* GPIOx, uint16_t pins) { GPIOx->BSRR = pins; }
void GPIO_ResetBits(GPIO_TypeDef* GPIOx, uint16_t pins) { GPIOx->BRR = pins; }
void GPIO_WriteBit(GPIO_TypeDef* GPIOx, uint16_t pin, BitAction value) {
  if (value != Bit_RESET)
    GPIOx->BSRR = pin;
  else
    GPIOx->BRR = pin;
}
void GPIO_Write(GPIO_TypeDef* GPIOx, uint16_t value) { GPIOx->ODR = value; }

void GPIO_PinRemapConfig(uint32_t remap, FunctionalState state) {
  const uint32_t bits = remap & 0xFFFFu;
  uint32_t mapr = AFIO->MAPR & ~AFIO_MAPR_SWJ_CFG;  // SWJ_CFG reads back undefined
  if (remap & 0x00100000u) {
    // Bit 20 marks a two-bit field whose position is in bits 19:16. 0x00180100 clears both bits at
    // 8 and then sets 0x100; without clearing the pair, an old 10 would merge with 01 into 11.
    const uint32_t pos = (remap >> 16) & 0xFu;
    mapr &= ~(3u << pos);
  } else {
    mapr &= ~bits;
  }
  if (state != DISABLE) mapr |= bits;
  // SWJ_CFG cannot be read back; this board always runs serial-wire debug only.
  AFIO->MAPR = mapr | AFIO_MAPR_SWJ_CFG_JTAGDISABLE;
}
