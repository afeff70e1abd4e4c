// Automatic measurements: the two measurement sets between the measurement
// cursors, averaged over 100 captures, and the value-to-text converters.
#pragma once
#include <cstdint>

// One row of the measurement panel.
struct MeasINFO {
  float Val;      // sum over the frames so far, or the last frame's value (time rows)
  char Text[10];  // the text on the screen, at most nine characters
};

// Rows 0-4 belong to set 1, rows 5-9 to set 2.
extern MeasINFO measurments_A[10], measurments_B[10];
// Only Val is used: the value each row printed last.
extern MeasINFO OLD_measurments_A[10], OLD_measurments_B[10];
// Maximum and minimum sample of the last pass of either set.
extern int8_t gMAX, gMIN;
// Screen columns of the two measurement cursors; measCursor1 stays at least
// two columns left of measCursor2.
extern uint16_t measCursor1, measCursor2;

// The set the measurement menu chose; called by the channel processing for
// the channel pINFO points to while the measurement panel is open.
extern void (*MeasurmentsFunc)(void);

// One frame of set 1 (Vpp, dT, Vdc, RMS, DC%) or set 2 (V 1, V 2, max, min, F).
void All_Measurments_Menu_1(void);
void All_Measurments_Menu_2(void);
// The averages start again and the next print draws every row.
void Init_Meas_Values(void);
// Print rows 0-4 or 5-9 of channel A (Y_Pos 75) or B (Y_Pos 0); other values do nothing.
void Compute_and_Print_All_Values_1(uint16_t Y_Pos);
void Compute_and_Print_All_Values_2(uint16_t Y_Pos);
// Writes `text` opaquely at (345, Y_Pos) in the current font, cut so that it
// stays inside the value field of the panel (columns 345 to 398).
void Print_Meas_Text(uint16_t Y_Pos, const char* text, uint16_t Color);

// Value-to-text converters: the value scaled into the unit they choose; with
// a result buffer also its text followed by the unit, at most nine characters
// and a NUL (the buffer needs ten bytes). cnvrtToVolts takes sample steps of
// the channel pINFO points to, cnvrtToTime samples of the current time base,
// cnvrtToFrequency a period in nanoseconds.
float cnvrtToVolts(float Value, char* result);
float cnvrtToTime(float Value, char* result);
float cnvrtToFrequency(float Value, char* result);
// The text of a value already in its unit with `precision` 0, 10 or 100 (no,
// one or two decimals, truncated toward zero) followed by `unit`, as the
// converters write it.
void Meas_ValueText(float scaled, int precision, const char* unit, char* result);
// The float nearest the square root of m (m < 65536), as sqrtf gives it.
float Meas_Root(uint32_t m);
