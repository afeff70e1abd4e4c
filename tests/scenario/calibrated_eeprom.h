// The suite's calibrated record (tests/suite/scenes/calibrated.eeprom): every
// V/div row of both channels holds the zero offset the correction finds on
// the virtual board.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace scenario {

// The record's bytes from address 0 (the rest of the chip blank).
std::vector<uint8_t> calibrated_record();
// The whole 4096-byte chip with the record, written to `path` for --eeprom.
void write_calibrated_eeprom(const std::string& path);

}  // namespace scenario
