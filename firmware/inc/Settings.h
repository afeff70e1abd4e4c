// The preferences record: 64 bytes at the start of the EEPROM.
//
// Address 1 holds the control byte 0x49, 2-62 the settings (multi-byte values
// little-endian), 63 the checksum: the sum of addresses 1 to 62 modulo 256.
// A record counts only when the control byte, the checksum and the range of
// every indexing field (V/div 0-11, time base 0-20, interpolation 0-2, colour
// positions 0-127, coupling 0-2) are right; otherwise nothing of it is taken.
//
// Out of its range a zero row (Position) is brought to the nearest row the
// offset keys allow, a zero offset above 1023 to 1023.
//
// A second copy of the record, laid out the same way, lives at 64 to 127 (in
// pages of its own). The load takes it when the first is refused; a save
// writes first the copy that does not hold the good record, each with its
// control byte cleared first and set last, so a power cut at any byte leaves
// the old record or the new one for the next start.
#pragma once
#include <cstdint>

// Image of addresses 2 to 62 (index = address - 2): the last record read or
// written.
extern uint8_t DataMassive[61];

// Sum of the bytes modulo 256; 0 for none.
uint8_t CheckSum(uint8_t* pData, uint8_t numValues);
// Full save, then the result on screen for a second.
void SavePreference(void);
// Save at power-off, from inside the key scan: only the fields the main menu
// and the colour pickers change when the stored record is whole, else a full
// save. The result stays on screen.
void Auto_Save_an_Exit(void);
// Load at start-up and on leaving PC mode; unmasks the interrupts first.
// Down held at the end of its prompt skips it.
void LoadPreference(void);
// Quick-menu actions "Save All" and "Erase EE": OK only.
void Save_pref(void);
void Perform_Erase_EEPROM(void);
