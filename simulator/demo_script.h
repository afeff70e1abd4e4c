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

// The EEPROM a scope leaves the factory with, the default of every run
// without --eeprom or --blank-eeprom: the demo's calibration (the same zero
// offsets) at 1 V/div on both channels and 200 us/div, where the signals the
// window and the page offer first (1 kHz, 1 to 3 Vpp) show a few periods
// in a few divisions.
std::vector<uint8_t> shipped_eeprom();

}  // namespace sim
