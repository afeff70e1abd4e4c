// Glyph sheet of a rendered font: every glyph enlarged on its cell, and sample lines at the
// real size, so a person can judge the tables without a device.
#pragma once

#include <string>

#include "font_model.h"

namespace fontgen {

// Throws std::runtime_error when the PNG cannot be written.
void write_glyph_sheet(const RenderedFont& font, const std::string& path);

}  // namespace fontgen
