/*
 * Fills two 256-entry RGB565 tables at compile time, so no code runs at start-up to build them.
 * The wheel runs from red through yellow, green, cyan, blue and magenta back towards red and ends
 * in four black entries; the other table climbs from black to white. Each table comes from a
 * formula that takes the index alone, expanded once per entry by the macros. The assertions pin
 * chosen entries, so a formula edit that shifts one of them stops the build.
 */
#include "colors_5-6-5.h"

namespace {

// Nothing is masked: r and b must stay within 0..31 and g within 0..63, or the excess spills into
// the neighbouring field. Full red and green give 31 << 11 | 63 << 5 = 0xFFE0.
constexpr uint16_t rgb565(unsigned r, unsigned g, unsigned b) {
  return static_cast<uint16_t>(r << 11 | g << 5 | b);
}
// Rounding up makes a ramp from zero move at its first entry: 3/4 gives 1, where plain division
// gives 0.
constexpr unsigned ceil_div(unsigned n, unsigned d) { return (n + d - 1) / d; }

// Each ramp moves one component by 3/4 of a 5-bit step (3/2 of the 6-bit
// green) per entry.
constexpr uint16_t wheel(unsigned i) {
  if (i == 0) return rgb565(31, 0, 1);
  if (i == 1) return rgb565(31, 0, 0);
  if (i <= 42) return rgb565(31, 3 * i / 2, 0);
  if (i <= 44) return rgb565(31, 63, 0);
  // The arithmetic is unsigned, so the bound matters: i = 85 gives (124 - 123) / 4 = 0, but i = 86
  // would wrap below zero.
  if (i <= 85) return rgb565((124 - 3 * (i - 44)) / 4, 63, 0);
  if (i <= 87) return rgb565(0, 63, 0);
  if (i <= 128) return rgb565(0, 63, ceil_div(3 * (i - 87), 4));
  if (i == 129) return rgb565(0, 63, 31);
  // For i = 150 this is 63 / 2 rounded up, 32, and 32 << 5 | 31 = 0x041F.
  if (i <= 171) return rgb565(0, ceil_div(126 - 3 * (i - 129), 2), 31);
  if (i <= 173) return rgb565(0, 0, 31);
  if (i <= 214) return rgb565(ceil_div(3 * (i - 173), 4), 0, 31);
  if (i <= 216) return rgb565(31, 0, 31);
  // Blue stops at (124 - 105) / 4 = 4 for i = 251, so the wheel does not close on pure red.
  if (i <= 251) return rgb565(31, 0, (124 - 3 * (i - 216)) / 4);
  return 0x0000;
}

// Green has twice the levels of red and blue, so the colour changes every four entries: 127 gives
// 15, 31, 15, which is 0x7BEF.
constexpr uint16_t gray(unsigned i) { return rgb565(i / 8, i / 4, i / 8); }

}  // namespace

#define ZELVIK3_ROW16(f, n)                                                                 \
  f(n + 0), f(n + 1), f(n + 2), f(n + 3), f(n + 4), f(n + 5), f(n + 6), f(n + 7), f(n + 8), \
      f(n + 9), f(n + 10), f(n + 11), f(n + 12), f(n + 13), f(n + 14), f(n + 15)
// Position alone ties f(i) to entry i, so the row starts must rise by 16 without a gap.
#define ZELVIK3_TABLE(f)                                                                         \
  {                                                                                              \
    ZELVIK3_ROW16(f, 0), ZELVIK3_ROW16(f, 16), ZELVIK3_ROW16(f, 32), ZELVIK3_ROW16(f, 48),       \
        ZELVIK3_ROW16(f, 64), ZELVIK3_ROW16(f, 80), ZELVIK3_ROW16(f, 96), ZELVIK3_ROW16(f, 112), \
        ZELVIK3_ROW16(f, 128), ZELVIK3_ROW16(f, 144), ZELVIK3_ROW16(f, 160),                     \
        ZELVIK3_ROW16(f, 176), ZELVIK3_ROW16(f, 192), ZELVIK3_ROW16(f, 208),                     \
        ZELVIK3_ROW16(f, 224), ZELVIK3_ROW16(f, 240)                                             \
  }

// A C array (the interface's type) filled from the formulas by the compiler.
constexpr uint16_t M256_Colors[256] = ZELVIK3_TABLE(wheel);
constexpr uint16_t grayScalle[256] = ZELVIK3_TABLE(gray);

#undef ZELVIK3_TABLE
#undef ZELVIK3_ROW16

// Ends of the ramps and the plateaus between them.
static_assert(M256_Colors[0] == 0xF801 && M256_Colors[1] == 0xF800 && M256_Colors[2] == 0xF860);
static_assert(M256_Colors[42] == 0xFFE0 && M256_Colors[43] == 0xFFE0 && M256_Colors[44] == 0xFFE0);
static_assert(M256_Colors[45] == 0xF7E0);
static_assert(M256_Colors[85] == 0x07E0 && M256_Colors[86] == 0x07E0 && M256_Colors[87] == 0x07E0);
static_assert(M256_Colors[88] == 0x07E1 && M256_Colors[128] == 0x07FF &&
              M256_Colors[129] == 0x07FF);
static_assert(M256_Colors[130] == 0x07DF);
static_assert(M256_Colors[171] == 0x001F && M256_Colors[172] == 0x001F &&
              M256_Colors[173] == 0x001F);
static_assert(M256_Colors[174] == 0x081F);
static_assert(M256_Colors[214] == 0xF81F && M256_Colors[215] == 0xF81F &&
              M256_Colors[216] == 0xF81F);
static_assert(M256_Colors[217] == 0xF81E && M256_Colors[251] == 0xF804);
static_assert(M256_Colors[252] == 0 && M256_Colors[255] == 0);
// The battery symbol's blue shades.
static_assert(M256_Colors[150] == 0x041F && M256_Colors[151] == 0x03DF &&
              M256_Colors[152] == 0x03BF && M256_Colors[153] == 0x037F &&
              M256_Colors[154] == 0x035F && M256_Colors[155] == 0x031F &&
              M256_Colors[156] == 0x02FF && M256_Colors[157] == 0x02BF &&
              M256_Colors[158] == 0x029F && M256_Colors[159] == 0x025F &&
              M256_Colors[160] == 0x023F && M256_Colors[161] == 0x01FF);
static_assert(grayScalle[0] == 0x0000 && grayScalle[8] == 0x0841 && grayScalle[127] == 0x7BEF);
static_assert(grayScalle[128] == 0x8410 && grayScalle[254] == 0xFFFF && grayScalle[255] == 0xFFFF);
