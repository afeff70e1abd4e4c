// The three fonts of the firmware and how each is rendered.
#pragma once

#include <vector>

#include "font_model.h"

namespace fontgen {

const std::vector<FontRecipe>& firmware_fonts();

}  // namespace fontgen
