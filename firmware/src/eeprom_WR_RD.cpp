#include "eeprom_WR_RD.h"

#include "Font.h"
#include "GUI_elements.h"
#include "hx8352.h"
#include "init.h"
#include "main.h"
#include "stm32f10x_it.h"
#include "platform/periph.h"
#include "systick.h"

volatile uint32_t sEETimeout = 0;
uint8_t err_I2C_flag = 0;

namespace {

constexpr uint8_t kDeviceAddress = 0xA0;
constexpr uint32_t kBudget = 0xA000;

// A step that times out ends its transaction at once: no STOP, nothing
// stored; the next transaction starts with a START of its own.
bool await(uint32_t event, const char* timeout_text) {
  while (I2C_CheckEvent(I2C1, event) == ERROR) {
    const uint32_t left = sEETimeout;
    sEETimeout = left - 1;
    if (left == 0) {
      Error_message(timeout_text);
      return false;
    }
  }
  return true;
}

// START, device address for writing, memory address high then low byte.
bool address_phase(uint16_t address) {
  I2C_GenerateSTART(I2C1, ENABLE);
  if (!await(I2C_EVENT_MASTER_MODE_SELECT, "I2C Timeout Generate START")) return false;
  I2C_Send7bitAddress(I2C1, kDeviceAddress, I2C_Direction_Transmitter);
  if (!await(I2C_EVENT_MASTER_TRANSMITTER_MODE_SELECTED, "I2C Timeout Send7bitAddress"))
    return false;
  I2C_SendData(I2C1, static_cast<uint8_t>(address >> 8));
  if (!await(I2C_EVENT_MASTER_BYTE_TRANSMITTED, "I2C Timeout Send MSB address")) return false;
  I2C_SendData(I2C1, static_cast<uint8_t>(address));
  return await(I2C_EVENT_MASTER_BYTE_TRANSMITTED, "I2C Timeout Send LSB address");
}

// Left masked when the caller had masked them: a caller may keep several
// series together, as one series. All but the receiver, which touches no bus.
void series(void (*cycle)(uint8_t*, uint16_t), uint8_t* data, uint16_t address, uint8_t count) {
  const uint32_t was = mask_all_but_receiver();
  for (uint8_t n = 0; n < count; ++n) {
    // A byte not transferred is a failure to the caller, who would
    // otherwise take a stopped save for a finished one.
    if (Power_Off_Stops_EEPROM(cycle == I2C_Write_EEPROM_Cycle)) {
      ++err_I2C_flag;
      break;
    }
    cycle(data + n, address);
    // Also after a failed byte; long enough for the chip's write cycle.
    delay_ms(10);
    address = static_cast<uint16_t>(address + 1);
  }
  restore_mask(was);
}

}  // namespace

void I2C_Write_EEPROM_Cycle(uint8_t* Data, uint16_t address) {
  sEETimeout = kBudget;
  if (!address_phase(address)) return;
  I2C_SendData(I2C1, *Data);
  if (!await(I2C_EVENT_MASTER_BYTE_TRANSMITTED, "I2C Timeout SendData")) return;
  I2C_GenerateSTOP(I2C1, ENABLE);
}

// Acknowledge stays disabled, so the single byte is not acknowledged.
void I2C_Read_EEPROM_Cycle(uint8_t* Data, uint16_t address) {
  sEETimeout = kBudget;
  if (!address_phase(address)) return;
  I2C_GenerateSTART(I2C1, ENABLE);
  if (!await(I2C_EVENT_MASTER_MODE_SELECT, "I2C Timeout Generate reSTART")) return;
  I2C_Send7bitAddress(I2C1, kDeviceAddress, I2C_Direction_Receiver);
  if (!await(I2C_EVENT_MASTER_RECEIVER_MODE_SELECTED, "I2C Timeout Send7bitAddress")) return;
  if (!await(I2C_EVENT_MASTER_BYTE_RECEIVED, "I2C Timeout ReceiveData")) return;
  *Data = I2C_ReceiveData(I2C1);
  I2C_GenerateSTOP(I2C1, ENABLE);
}

void eeprom_Read(uint8_t* prefMassive, uint16_t start_address, uint8_t numValues) {
  series(I2C_Read_EEPROM_Cycle, prefMassive, start_address, numValues);
}

void eeprom_Write(uint8_t* prefMassive, uint16_t start_address, uint8_t numValues) {
  series(I2C_Write_EEPROM_Cycle, prefMassive, start_address, numValues);
}

void Error_message(const char* message_text) {
  LCD_SetTextColor(0xF800);
  LCD_PutStrig(20, 180, 0, message_text);
  delay_ms(500);
  // In the screen's own colour: black left the text readable as a ghost.
  LCD_SetTextColor(Active_BackColor);
  LCD_PutStrig(20, 180, 0, message_text);
  // Left black, as callers expect: the bus-error prompt follows in it.
  LCD_SetTextColor(0x0000);
  LCD_DrawGrid(&activeAreaGrid, DRAW);
  ++err_I2C_flag;
}
