/*
 * Transfers register bytes over PB8-PB15, with PB1, PC6 and PC7 as control lines. An access first
 * sends the address with RS high, then moves the data byte with RS low. Writes to four of the
 * addresses are also kept in RAM, and a flag stays 1 for the length of an access.
 */
#include "EPM570_Registers.h"

#include "systick.h"

volatile uint8_t EPM570_cnfPin_DATA = 0;
volatile uint8_t EPM570_extPin_0_DATA = 0;
volatile uint8_t EPM570_extPin_1_DATA = 0;
volatile uint8_t EPM570_Write_Control_DATA = 0;
volatile uint8_t EPM570_Register_Process = 0;

namespace {
constexpr uint32_t kWR = GPIO_Pin_1;  // GPIOB
constexpr uint32_t kRS = GPIO_Pin_6;  // GPIOC
constexpr uint32_t kRD = GPIO_Pin_7;  // GPIOC
constexpr uint16_t kDataPins = 0xFF00;

// PB0-PB7 keep their levels: they are read back and written with the byte.
inline void put_data(uint8_t byte) {
  GPIOB->ODR = (GPIOB->IDR & 0x00FFu) | (static_cast<uint32_t>(byte) << 8);
}
inline void strobe_wr() {
  GPIOB->BSRR = kWR;
  // The upper half of BSRR clears pins, so the shifted mask takes PB1 low without touching its
  // neighbours.
  GPIOB->BSRR = kWR << 16;
}

void Write_Reg_Data(uint8_t data) {
  put_data(data);
  strobe_wr();
}

uint8_t Read_Reg_Data() {
  GPIOC->BSRR = kRD;
  delay_us(100);
  // Sampled while RD is still high, after the 100 us wait.
  const uint32_t in = GPIOB->IDR;
  GPIOC->BSRR = kRD << 16;
  return static_cast<uint8_t>(in >> 8);
}
}  // namespace

void ResetEPM570_cntrlSignals(void) {
  GPIOB->BSRR = kWR << 16;
  GPIOC->BSRR = kRD << 16;
  GPIOC->BSRR = kRS << 16;
}

void Set_EPM570_Port(GPIOMode_TypeDef GPIO_Mode) {
  // Other modes leave the port as it was.
  if (GPIO_Mode != GPIO_Mode_Out_PP && GPIO_Mode != GPIO_Mode_IPU) return;
  GPIO_InitTypeDef init = {kDataPins, GPIO_Speed_50MHz, GPIO_Mode};
  GPIO_Init(GPIOB, &init);
}

void Write_Reg_Address(uint8_t address) {
  put_data(address);
  GPIOC->BSRR = kRS;
  strobe_wr();
  GPIOC->BSRR = kRS << 16;
}

void EPM570_Write_Register(uint8_t address, uint8_t data) {
  EPM570_Register_Process = 1;
  ResetEPM570_cntrlSignals();
  // An earlier read leaves the bus pins as inputs, so they must be outputs again before the
  // address goes out.
  Set_EPM570_Port(GPIO_Mode_Out_PP);
  Write_Reg_Address(address);
  Write_Reg_Data(data);
  switch (address) {
    case 8: EPM570_cnfPin_DATA = data; break;
    case 11: EPM570_extPin_0_DATA = data; break;
    case 12: EPM570_extPin_1_DATA = data; break;
    case 13: EPM570_Write_Control_DATA = data; break;
    default: break;
  }
  EPM570_Register_Process = 0;
}

uint8_t EPM570_Read_Register(uint8_t address) {
  EPM570_Register_Process = 1;
  ResetEPM570_cntrlSignals();
  Set_EPM570_Port(GPIO_Mode_Out_PP);
  Write_Reg_Address(address);
  // The pins stop driving before RD rises; otherwise both sides could drive the bus at once.
  Set_EPM570_Port(GPIO_Mode_IPU);
  const uint8_t value = Read_Reg_Data();
  EPM570_Register_Process = 0;
  return value;
}

void Set_EPM570_RS(FlagStatus NewSets) {
  if (NewSets != RESET)
    GPIOC->BSRR = kRS;
  else
    GPIOC->BSRR = kRS << 16;
}

uint8_t Get_EPM570_Register_Operate_Status(void) { return EPM570_Register_Process; }
