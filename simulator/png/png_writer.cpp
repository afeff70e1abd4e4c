/*
 * Expands the 5-6-5 bit pixels of the framebuffer to packed 8-bit RGB, top screen row first, and
 * hands them to libpng's simplified write call. The file takes its final name by a rename after
 * libpng has succeeded; both failure paths remove the temporary file and return the reason.
 */
#include "png_writer.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace board {

namespace {
// Each component widened with its top bits repeated, so 0 stays 0 and full
// scale becomes 255.
uint8_t widen5(unsigned v) { return static_cast<uint8_t>(v << 3 | v >> 2); }
uint8_t widen6(unsigned v) { return static_cast<uint8_t>(v << 2 | v >> 4); }
}  // namespace

std::string write_png(const std::string& path, const Framebuffer& framebuffer) {
  constexpr int w = Framebuffer::kWidth, h = Framebuffer::kHeight;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int row = 0; row < h; ++row) {
    // Screen y counts upwards: image row 0 reads y = 239 and row 239 reads y = 0.
    const int y = h - 1 - row;
    uint8_t* out = &rgb[static_cast<size_t>(row) * w * 3];
    for (int x = 0; x < w; ++x) {
      const unsigned p = framebuffer.at(x, y);
      *out++ = widen5(p >> 11);
      *out++ = widen6((p >> 5) & 0x3Fu);
      *out++ = widen5(p & 0x1Fu);
    }
  }
  png_image image;
  // libpng wants the structure zeroed, its opaque pointer included, before the fields are set.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGB;
  const std::string tmp = path + ".tmp";
  if (!png_image_write_to_file(&image, tmp.c_str(), 0, rgb.data(), 0, nullptr)) {
    std::string why = "cannot write " + path + ": " + image.message;
    png_image_free(&image);
    std::remove(tmp.c_str());
    return why;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string why = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(tmp.c_str());
    return why;
  }
  return {};
}

}  // namespace board
