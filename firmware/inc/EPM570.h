// CPLD acquisition control: pins, register map and the capture cycle.
#pragma once
#include <cstdint>

#include "EPM570_Registers.h"

void EPM570_Signals_Init(void);
