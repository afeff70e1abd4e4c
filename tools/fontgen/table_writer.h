// Writes a rendered font as the firmware's C++ font module.
#pragma once

#include <string>

#include "font_model.h"

namespace fontgen {

// Packs one column bottom up, HeightBytes bytes, the MSB of byte k being row 8k.
std::vector<uint8_t> pack_column(uint32_t column, int height_bytes);

std::string font_module_source(const RenderedFont& font);

}  // namespace fontgen
