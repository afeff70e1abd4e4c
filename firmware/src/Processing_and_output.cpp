#include "Processing_and_output.h"

CH_INFO INFO_A = {.Color = 0xDBE0,
                  .Position = 155,
                  .Div = 11,
                  .Zero_PWM_values = {80},
                  .DATA = {},
                  .visDATA = {},
                  .OldData_PointsFlag = {}};
CH_INFO INFO_B = {.Color = 0x532E,
                  .Position = 65,
                  .Div = 11,
                  .Zero_PWM_values = {80},
                  .DATA = {},
                  .visDATA = {},
                  .OldData_PointsFlag = {}};
CH_INFO* pINFO = nullptr;

uint8_t InterpolationMODE = 0;
uint8_t oscNumPoints_Ratio = 1;
uint8_t Swip_Scale = 1;

void change_CH_INFO(uint8_t channel) { pINFO = channel == 0 ? &INFO_A : &INFO_B; }
