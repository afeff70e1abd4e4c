// The lines of the HX8352's eight-bit write bus and the one bus cycle they
// carry. Every line change is a single store to BSRR or BRR, so no other pin
// of a port moves and nothing is read back.
#pragma once
#include <cstdint>

#include "platform/periph.h"

struct LCD_Pin_TypeDef {
  GPIO_TypeDef* GPIOx;
  uint16_t Pin;
};

struct LCD_DataPort_TypeDef {
  GPIO_TypeDef* GPIOx;
};

extern LCD_Pin_TypeDef CS_LCD, RES_LCD, RD_LCD, RS_LCD, WR_LCD;
extern LCD_DataPort_TypeDef LCD_DataPort;
// D0 must sit on pin 0 of the data port: bytes go out unshifted.
extern uint16_t LCD_portMask;

void set_LCD_DATAPort_Init(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pins);
void set_RES_LCD(GPIO_TypeDef* GPIOx, uint16_t Pin);
void set_RD_LCD(GPIO_TypeDef* GPIOx, uint16_t Pin);
void set_RS_LCD(GPIO_TypeDef* GPIOx, uint16_t Pin);
void set_WR_LCD(GPIO_TypeDef* GPIOx, uint16_t Pin);
void set_CS_LCD(GPIO_TypeDef* GPIOx, uint16_t Pin);

// Inline: the pixel writers run these 96 000 times per full-screen fill.
inline void lcd_line_high(const LCD_Pin_TypeDef& line) { line.GPIOx->BSRR = line.Pin; }
inline void lcd_line_low(const LCD_Pin_TypeDef& line) { line.GPIOx->BRR = line.Pin; }

// All data lines low, the 1 bits high, then the WR pulse; the controller takes
// the byte on the rising edge. RS must already be at the wanted level.
[[gnu::always_inline]] inline void lcd_write_byte(uint8_t byte) {
  LCD_DataPort.GPIOx->BRR = LCD_portMask;
  LCD_DataPort.GPIOx->BSRR = byte;
  WR_LCD.GPIOx->BRR = WR_LCD.Pin;
  WR_LCD.GPIOx->BSRR = WR_LCD.Pin;
}

// RS rests high afterwards, so later bytes are data for this index.
inline void lcd_write_index(uint8_t index) {
  lcd_line_low(RS_LCD);
  lcd_write_byte(index);
  lcd_line_high(RS_LCD);
}

inline void lcd_write_register(uint8_t index, uint8_t value) {
  lcd_write_index(index);
  lcd_write_byte(value);
}
