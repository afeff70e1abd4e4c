/*
 * Decodes PNG files with libpng in two ways, one reporting the stored format and the other
 * converting the pixels to RGB. A file that does not decode shows in the result, as ok left false
 * or an empty vector.
 */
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
  // libpng reports an error by jumping back here with a non-zero value: ok stays false and the
  // cleanup below still runs.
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

std::vector<uint8_t> read_png_rgb(const std::string& path, uint32_t& width, uint32_t& height) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  std::vector<uint8_t> rgb;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return rgb;
  img.format = PNG_FORMAT_RGB;
  rgb.resize(PNG_IMAGE_SIZE(img));
  // A row stride of 0 packs the rows tightly: 400 x 240 pixels give 288000 bytes.
  if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) rgb.clear();
  width = img.width;
  height = img.height;
  return rgb;
}

}  // namespace scenario
