#include "png_file.h"

#include <png.h>

#include <cstdio>

namespace scenario {

// Decodes the whole file, so a truncated or corrupt PNG fails here.
PngInfo read_png(const std::string& path) {
  PngInfo info;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return info;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop pi = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_read_png(png, pi, PNG_TRANSFORM_IDENTITY, nullptr);
    info.width = png_get_image_width(png, pi);
    info.height = png_get_image_height(png, pi);
    info.bit_depth = png_get_bit_depth(png, pi);
    info.color_type = png_get_color_type(png, pi);
    info.ok = true;
  }
  png_destroy_read_struct(&png, &pi, nullptr);
  std::fclose(f);
  return info;
}

}  // namespace scenario
