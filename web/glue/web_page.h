// What the browser build hands to the page besides the running picture.
#pragma once
#include <string>

#include "board/hx8352_framebuffer.h"

namespace web {

// A script's `shot NAME`: the picture goes to the page, which saves NAME.png.
void shot(const std::string& name, const board::Framebuffer& fb);

}  // namespace web
