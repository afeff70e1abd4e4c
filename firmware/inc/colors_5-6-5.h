// Two 256-entry RGB565 tables: a hue wheel and a grey ramp. The stored
// preferences keep colours as positions in them, so the entries are fixed.
#pragma once
#include <cstdint>

// Red through yellow, green, cyan, blue and magenta, stopping short of red;
// the last four entries are black.
extern const uint16_t M256_Colors[256];
// Black to white.
extern const uint16_t grayScalle[256];
