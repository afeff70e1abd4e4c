// The preferences EEPROM on I2C1 (7-bit address 0x50, two-byte memory
// addresses, most significant first), one byte per bus transaction. Nothing
// returns a status: failures show their text and count in err_I2C_flag.
#pragma once
#include <cstdint>

// Poll budget of the byte transaction under way, shared by all its steps.
extern volatile uint32_t sEETimeout;
// Failed transactions since a caller last cleared it (8 bits, wrapping); a
// series a switch-off stops counts one more, without a message.
extern uint8_t err_I2C_flag;

// Series with all interrupts masked (and left as the caller had them), 10 ms
// after every byte; a byte whose read fails keeps the value the buffer held.
void eeprom_Read(uint8_t* prefMassive, uint16_t start_address, uint8_t numValues);
void eeprom_Write(uint8_t* prefMassive, uint16_t start_address, uint8_t numValues);
void I2C_Read_EEPROM_Cycle(uint8_t* Data, uint16_t address);
void I2C_Write_EEPROM_Cycle(uint8_t* Data, uint16_t address);
// Shows the text in red for 500 ms at (20, 180), erases it and counts it.
void Error_message(const char* message_text);
