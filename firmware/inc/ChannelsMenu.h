// Channel menus: trace and label colours, zero correction, zero trim and
// trace offset.
#pragma once
#include <cstdint>

#include "GUI_elements.h"

extern btnINFO TextColor_A, Color_A, Auto_Correction_Zero_A, Correction_Zero_A, Offset_A;
extern btnINFO TextColor_B, Color_B, Auto_Correction_Zero_B, Correction_Zero_B, Offset_B;
// Picker columns (0-127) of the trace and label colours of each channel.
extern uint8_t indxColorA, indxColorB, indxTextColorA, indxTextColorB;
// The row above the colour picker strip.
extern uint8_t COLOR_Mn_Upper_Y;

// Button handlers; each reads the key from ButtonsBits.
void Change_TextColor_CH_A(void);
void Change_TextColor_CH_B(void);
void Change_COLOR_CH_A(void);
void Change_COLOR_CH_B(void);
void CorrectZ_CH_A(void);
void CorrectZ_CH_B(void);
void OFFSET_CH_A(void);
void OFFSET_CH_B(void);

// Steps the colour position by `sign` (+1 Right, -1 Left) and applies the
// column's colour: a label colour while the strip shows grayScalle, else the
// trace colour of pINFO's channel. Positions stop at 0 and 127.
void Change_COLOR_CH(int8_t sign, uint8_t CHANNEL, uint8_t* pColorIndx);
// Both channel menus' MenuCallBack: closing one removes a shown strip.
void ChannelMenuCallBack(DrawState NewDrawState);
// Moves pINFO's trace by `sign` rows, by 5 once the key has repeated ten times.
void OFFSET_CH(int8_t sign);
