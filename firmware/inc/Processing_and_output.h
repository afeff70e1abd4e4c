// Waveform processing: the channel records, the drawing modes and the pass
// that turns each channel's samples into a trace drawn straight into the LCD.
//
// Trace index i lies in screen column leftLimit + 1 + i; sample s of a
// channel is drawn at row Position + s, clamped to lowerLimit + 6 ..
// upperLimit - 6. Each column erases what it drew last time (repainting the
// grid or background) before it draws again, so the grid is never redrawn.
//
// visDATA and OldData_PointsFlag describe what is on the screen:
// - mode 0: visDATA[i] is the row of the point in column i;
// - modes 1 and 2: where OldData_PointsFlag[c] is ENABLE, column c holds the
//   run of visDATA[2c] - visDATA[2c + 1] pixels from row visDATA[2c + 1] up
//   (one pixel when that is 0). The joined mode keeps its runs this way too,
//   not as shared end rows: a run cut by a clip object no longer ends where
//   its neighbour starts.
#pragma once
#include <cstdint>

#include "main.h"

extern CH_INFO INFO_A, INFO_B;
extern CH_INFO* pINFO;
extern uint8_t InterpolationMODE;  // 0 points, 1 joined, 2 minimum/maximum
extern void (*InterpolationMODEfunc)(void);
extern uint8_t oscNumPoints_Ratio;  // samples per screen column
extern uint8_t Swip_Scale;          // columns per sample at the fastest time base

// The channel records' power-on values (they are zero-initialised globals).
void Reset_Channel_Records(void);
void change_CH_INFO(uint8_t channel);
// Selects the drawing function and the samples per column; InterpolationMODE
// is the caller's to set.
void changeInterpolation(uint8_t mode);

// One pass of a channel: capture when running, magnify, draw, measure. The
// battery interrupt stays masked from an aborted capture until a later pass
// completes.
void Processing_CH_A(void);
void Processing_CH_B(void);
// Both channels redrawn from their stored samples, without a capture.
void Update_Oscillogram(void);
// Spreads the samples 0..K of pINFO->DATA over Swip_Scale columns each, in place.
void Data_Reprocessing(void);

void InterpolationNONE(void);
void InterpolationLINEAR(void);
void MIN_MAX_MODEfunc(void);

// Erases the trace of `channel` in columns X0 + 1 to X1 as the current mode
// drew it and clears the column flags; pINFO is kept. A range that reaches
// rightLimit - 2 covers the joined mode's last column as well.
void Clear_OLD_DataCH_ON_SCREEN(uint8_t channel, uint16_t X0, uint16_t X1);

extern uint8_t WindowPosition;  // window of the time-scale bar; 1, the only one
