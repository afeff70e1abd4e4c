// The built-in demo scene (--demo), kept as script text in one place, and
// the EEPROM it starts from.
#pragma once
#include <cstdint>
#include <vector>

namespace sim {

const char* demo_script();

// The whole 24C32 image of a calibrated scope: the preferences record after
// the automatic zero correction of both channels, 1 V/div on A, 2 V/div on
// B, 250 ns/div, both channels AC; the rest blank.
std::vector<uint8_t> demo_eeprom();

}  // namespace sim
