/*
 * Stores the ports and pins the inline bus functions dereference; all ports start null, so the
 * data port, WR and RS must be set before the first index write.
 */
#include "hx8352_GPIO.h"

LCD_Pin_TypeDef CS_LCD = {nullptr, 0};
LCD_Pin_TypeDef RES_LCD = {nullptr, 0};
LCD_Pin_TypeDef RD_LCD = {nullptr, 0};
LCD_Pin_TypeDef RS_LCD = {nullptr, 0};
LCD_Pin_TypeDef WR_LCD = {nullptr, 0};
LCD_DataPort_TypeDef LCD_DataPort = {nullptr};
uint16_t LCD_portMask = 0x00FF;

void set_LCD_DATAPort_Init(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pins) {
  LCD_DataPort.GPIOx = GPIOx;
  // A data pin missing from this mask would keep an earlier byte's 1.
  LCD_portMask = GPIO_Pins;
}

void set_RES_LCD(GPIO_TypeDef* GPIOx, uint16_t Pin) { RES_LCD = {GPIOx, Pin}; }
void set_RD_LCD(GPIO_TypeDef* GPIOx, uint16_t Pin) { RD_LCD = {GPIOx, Pin}; }
void set_RS_LCD(GPIO_TypeDef* GPIOx, uint16_t Pin) { RS_LCD = {GPIOx, Pin}; }
void set_WR_LCD(GPIO_TypeDef* GPIOx, uint16_t Pin) { WR_LCD = {GPIOx, Pin}; }
void set_CS_LCD(GPIO_TypeDef* GPIOx, uint16_t Pin) { CS_LCD = {GPIOx, Pin}; }
