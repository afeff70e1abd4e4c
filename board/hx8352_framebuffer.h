// The panel's pixels in screen coordinates: 400 x 240 RGB565, origin at the
// bottom-left corner, row 0 the bottom row.
#pragma once
#include <cstdint>
#include <vector>

namespace board {

struct Framebuffer {
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 240;

  std::vector<uint16_t> pixels = std::vector<uint16_t>(kWidth * kHeight, 0);

  uint16_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * kWidth + x]; }
  void set(int x, int y, uint16_t rgb565) { pixels[static_cast<size_t>(y) * kWidth + x] = rgb565; }
  bool operator==(const Framebuffer&) const = default;
};

}  // namespace board
