// The preferences record: 64 bytes at the start of the EEPROM.
//
// Address 1 holds the control byte 0x49, 2-62 the settings (multi-byte values
// little-endian), 63 the checksum: the sum of addresses 1 to 62 modulo 256.
// A record counts when its control byte and checksum are right; the load then
// judges it field by field: a field out of its range keeps the setting it
// replaces, every other field is taken. A zero row (Position) off the rows
// the offset keys reach comes to the nearest of them, a zero offset above 1023
// to 1023, a beep byte other than 1 means off.
//
// A colour byte above 127 names no strip column: the channel keeps the
// built-in colours, which lie on neither strip. The built-in scope is saved
// that way, so a blank scope's first power cycle gives back its own colours.
//
// A second copy of the record, laid out the same way, lives at 64 to 127 (in
// pages of its own). The load takes it when the first is refused or cannot
// be read; a save writes first the copy that does not hold the good record,
// each with its control byte cleared first and set last, so a power cut at
// any byte leaves the old record or the new one for the next start. A copy
// this run has read or written is not read again: a save writes only the
// bytes that differ from it.
#pragma once
#include <cstdint>

// Image of addresses 2 to 62 (index = address - 2): the last record read or
// written.
extern uint8_t DataMassive[61];

// The built-in scope, as far as the record holds it.
inline constexpr uint8_t kNoColorColumn = 0xFF;
struct BuiltInColors {
  uint16_t trace, buttons;
};
inline constexpr BuiltInColors kBuiltInColors[2] = {{0xDBE0, 0x8960}, {0x532E, 0x01E4}};
// Row 11, the row a start begins on, holds the compare value the start-up
// gives the zero-offset PWM, so a saved blank scope keeps its traces in place.
inline constexpr uint16_t kBuiltInZero[12] = {80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 320};

// Sum of the bytes modulo 256; 0 for none.
uint8_t CheckSum(uint8_t* pData, uint8_t numValues);
// Full save, then the result on screen for a second.
void SavePreference(void);
// Save at power-off, from inside the key scan. The result stays on screen.
void Auto_Save_an_Exit(void);
// Load at start-up and on leaving PC mode; unmasks the interrupts first.
// Down held at the end of its prompt skips it.
void LoadPreference(void);
// Quick-menu actions "Save All" and "Erase EE": OK only.
void Save_pref(void);
void Perform_Erase_EEPROM(void);
