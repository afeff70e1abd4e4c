// Automatic zero correction: for each V/div row of a channel, the TIM3
// compare value at which 0 V at the input averages to sample 0 or 1.
#pragma once
#include <cstdint>

// Top reference row of the correction panel.
extern uint8_t AutoCorrection_Upper_Y;

// Handlers of the "Auto Corr" buttons: remove the colour strip, then run on OK.
void Auto_CorrectZ_CH_A(void);
void Auto_CorrectZ_CH_B(void);
// Blocks until every row is searched or LEFT is held; OK only.
void Auto_CorrectZ_CH(uint8_t Channel);
// One column of the progress bar in `color`, grid dots kept.
void Fill_Progress(uint16_t X, uint16_t color);
