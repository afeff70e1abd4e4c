// Attenuator, input relay and AD8129 amplifiers of both channels.
#pragma once
#include <cstdint>

#include "platform/periph.h"

struct DIV_INFO {
  float Gain_Coeff;       // 0.1 / (volts per division)
  uint8_t CODE_74HC4051;  // bits 0-2 multiplexer select, bit 7 relay (1: line low)
  const char* V_DIV_Text;
};

extern const DIV_INFO Div_Coeff_massive[12];

char* Change_AnalogDivider(uint8_t channel, uint8_t divider_index);
float Get_AnalogDivider_Gain_Coeff(uint8_t divider_index);
void Control_AD8129(uint8_t new_STATE);
