// Renders a FontRecipe's characters through FreeType into cell columns.
#pragma once

#include <string>

#include "font_model.h"

namespace fontgen {

// Throws std::runtime_error with a readable message when the typeface is missing or a glyph
// cannot be fitted into the cell.
RenderedFont rasterise(const FontRecipe& recipe, const std::string& font_dir);

}  // namespace fontgen
