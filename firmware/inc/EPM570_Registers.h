// Bit-banged register bus to the EPM570 CPLD.
#pragma once
#include <cstdint>

#include "platform/periph.h"

// Being volatile makes each access reach memory, but a read-modify-write of these bytes is still
// not atomic.
extern volatile uint8_t EPM570_cnfPin_DATA;         // register 8
extern volatile uint8_t EPM570_extPin_0_DATA;       // register 11
extern volatile uint8_t EPM570_extPin_1_DATA;       // register 12
extern volatile uint8_t EPM570_Write_Control_DATA;  // register 13
extern volatile uint8_t EPM570_Register_Process;

void ResetEPM570_cntrlSignals(void);
void Set_EPM570_Port(GPIOMode_TypeDef GPIO_Mode);
void Write_Reg_Address(uint8_t address);
// One call carries one byte, so a wider value needs several: the decimation fills registers 0 to
// 2.
void EPM570_Write_Register(uint8_t address, uint8_t data);
uint8_t EPM570_Read_Register(uint8_t address);
void Set_EPM570_RS(FlagStatus NewSets);
uint8_t Get_EPM570_Register_Operate_Status(void);
