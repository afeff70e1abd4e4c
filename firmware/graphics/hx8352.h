// HX8352 controller of the 400 x 240 panel: start-up, pixel window, write
// position, the two pixel writers and the library's colour state.
//
// Screen coordinates: X 0..399 left to right, Y 0..239 bottom to top. The
// controller's short axis (registers 0x02-0x05) carries Y, its long axis
// (0x06-0x09) carries X; after each pixel the write position moves to Y + 1,
// and past the window's top back to its bottom row and one column right.
//
// Streaming: Set_LCD_CS(), LCD_SetCursor(x, y), any number of LCD_PutPixel,
// Reset_LCD_CS(). LCD_SetCursor moves only the window's start, so such a run
// wraps at the end the last LCD_SetArea left.
#pragma once
#include <cstdint>

#include "hx8352_GPIO.h"

enum LCD_Direction_TypeDef : uint8_t { _0_degree = 0, _90_degree = 1 };

extern LCD_Direction_TypeDef LCD_Direction;

extern volatile uint16_t TextColor;
extern volatile uint16_t BackColor;
extern volatile uint16_t GraphicsColor;

// Chosen once at start-up, so no inner loop tests the bit depth.
extern void (*LCD_PutPixel)(uint16_t Color);

void LCD_Init(void);
// Busy wait meant as about n ms: a volatile counter up to 10,000 x n.
void LCD_Delay_ms(uint32_t n);
void LCD_Set_ColorBitDepth(uint8_t NumberDepthBits);
void LCD_Change_Direction(uint8_t Direction);
void LCD_SetCursor(uint16_t Xpos, uint16_t Ypos);
void LCD_SetArea(uint16_t X0pos, uint16_t Y0pos, uint16_t X1pos, uint16_t Y1pos);
void LCD_SetFullScreen(void);
void LCD_FillScreen(uint16_t Color);
void LCD_ClearArea(uint16_t X0pos, uint16_t Y0pos, uint16_t X1pos, uint16_t Y1pos, uint16_t Color);
// Neither writer touches CS or RS: the caller has selected pixel memory.
void LCD_PutPixel_16bpp(uint16_t Color);
void LCD_PutPixel_18bpp(uint16_t Color);

void Set_LCD_CS(void);
void Reset_LCD_CS(void);

void LCD_SetTextColor(uint16_t color);
void LCD_SetGraphicsColor(uint16_t color);
void LCD_SetBackColor(uint16_t color);
uint16_t LCD_GetGraphicsColor(void);
uint16_t LCD_GetTextColor(void);
uint16_t LCD_GetBackColor(void);
