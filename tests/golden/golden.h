// Golden screenshots: a PNG written by a test, compared pixel for pixel with a
// committed reference tests/golden/ref/<name>.png.
//
// In a GoogleTest case (link the target with zelvik3_use_golden(<target>)):
//
//   const auto png = golden::output_path("main_screen");   // <build>/golden-out/main_screen.png
//   board.panel().write_png(png);                         // however the test makes its image
//   EXPECT_TRUE(golden::matches(png, "main_screen"));
//
// Name the test case so that it contains "Golden" (e.g. MainScreenGolden.Idle):
// scripts/update-golden.sh runs exactly those.
//
// For a PNG made by another ctest test (a simulator script with `shot`), register
// the comparison from CMake:
//
//   zelvik3_golden_check(NAME golden.main_screen IMAGE ${out}/main.png REF main_screen
//                        FIXTURE main_screen_shot)
//
// Rules: a missing reference fails. A mismatch fails, writes <name>.actual.png
// and <name>.diff.png (differing pixels red, others dimmed) next to the test's
// PNG, and reports the first differing pixel (image coordinates, row 0 at the
// top, and screen coordinates for a 240-row shot) with both colours.
// References change only through
//
//   scripts/update-golden.sh [BUILD_DIR] [TEST_REGEX]
//
// which sets ZELVIK3_UPDATE_GOLDEN=1 for that run; then a differing or missing
// reference is rewritten from the actual image instead of failing.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace golden {

// 8-bit RGBA, rows from the top, pixels 0xRRGGBBAA.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Empty message on success, else why the file could not be used.
std::string read_png(const std::filesystem::path& path, Image& out);
std::string write_png(const std::filesystem::path& path, const Image& image);

struct Options {
  std::filesystem::path ref_dir;  // empty: the committed tests/golden/ref
};

// Compares the PNG at `actual` with <ref_dir>/<name>.png. `name` is letters,
// digits, '_' and '-' only.
::testing::AssertionResult matches(const std::filesystem::path& actual, std::string_view name,
                                   const Options& options = {});

// Where tests put the images they compare: <build>/golden-out/<name>.png (folder created).
std::filesystem::path output_path(std::string_view name);

}  // namespace golden
