// Waveform processing: the channel records and the drawing-mode state that the
// acquisition reads.
#pragma once
#include <cstdint>

#include "main.h"

extern CH_INFO INFO_A, INFO_B;
extern CH_INFO* pINFO;
extern uint8_t InterpolationMODE;   // 0 points, 1 joined, 2 minimum/maximum
extern uint8_t oscNumPoints_Ratio;  // samples per screen column
extern uint8_t Swip_Scale;          // columns per sample at the fastest time base

void change_CH_INFO(uint8_t channel);
