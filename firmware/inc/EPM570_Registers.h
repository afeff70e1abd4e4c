// Bit-banged register bus to the EPM570 CPLD.
#pragma once
#include <cstdint>

#include "hw/cpld_map.h"
#include "platform/periph.h"

// The register numbers and bits are hw::cpld's (hw/cpld_map.h); these are the
// firmware's copies of the write-only registers it changes bit by bit.
extern volatile uint8_t EPM570_cnfPin_DATA;         // hw::cpld::kConfig
extern volatile uint8_t EPM570_extPin_0_DATA;       // hw::cpld::kExtPin0
extern volatile uint8_t EPM570_extPin_1_DATA;       // hw::cpld::kExtPin1
extern volatile uint8_t EPM570_Write_Control_DATA;  // hw::cpld::kControl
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
