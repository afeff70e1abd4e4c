// Reads back a PNG the simulator wrote, decoding all of it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace scenario {

struct PngInfo {
  bool ok = false;  // the whole file decoded
  uint32_t width = 0, height = 0;
  int bit_depth = 0, color_type = 0;
};

constexpr int kPngRgb = 2;  // PNG colour type 2: truecolour

PngInfo read_png(const std::string& path);

// The picture as 8-bit RGB, rows from the top; empty when it does not decode.
std::vector<uint8_t> read_png_rgb(const std::string& path, uint32_t& width, uint32_t& height);

}  // namespace scenario
