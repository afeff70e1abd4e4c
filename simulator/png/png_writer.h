// Saves a framebuffer as a real PNG (libpng): 400 x 240, 8-bit RGB, image row
// 0 is screen row 239 (the top of the screen at the top of the image).
#pragma once
#include <string>

#include "board/hx8352_framebuffer.h"

namespace board {

// Empty on success, else why the file was not written. The picture goes to a
// temporary file first, so a failed write leaves an existing file untouched.
std::string write_png(const std::string& path, const Framebuffer& framebuffer);

}  // namespace board
