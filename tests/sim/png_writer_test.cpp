/*
 * Writes framebuffers to PNG files and reads them back through libpng to judge the result. A
 * fixture gives each test a scratch folder and removes it afterwards. One test follows marked
 * pixels from the framebuffer, where y 0 is the bottom of the screen, to the image, where row 0 is
 * the top. The other makes the write fail and checks the message and what stays on disk.
 */
#include "png_writer.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  std::array<int, 3> at(int col, int row) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(row) * width + col) * 3];
    return {p[0], p[1], p[2]};
  }
};

// Width and height are set last, so a failed read returns them as 0 and the caller's size check
// stops the test before `at` indexes the pixels.
Decoded Read(const std::string& path) {
  Decoded d;
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return d;
  img.format = PNG_FORMAT_RGB;
  // The size macro works from the format, which is why that is set first: 400 x 240 x 3 = 288000
  // bytes.
  d.rgb.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, d.rgb.data(), 0, nullptr)) return d;
  d.width = static_cast<int>(img.width);
  d.height = static_cast<int>(img.height);
  return d;
}

class PngWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps runs at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("png_writer_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(PngWriterTest, ImageRowZeroIsTheTopScreenRow) {
  board::Framebuffer fb;
  fb.set(0, 239, 0xF800);    // top left of the screen
  fb.set(399, 239, 0x07E0);  // top right
  fb.set(0, 0, 0x001F);      // bottom left
  fb.set(399, 0, 0xFFFF);    // bottom right
  // A mid grey shows how the channels widen to 8 bits. Red is 16 of 31, giving 16 * 8 + 16 / 4 =
  // 132; green is 32 of 63, giving 32 * 4 + 32 / 16 = 130. Height 120 lands in image row 239 - 120
  // = 119.
  fb.set(200, 120, 0x8410);
  const std::string path = (dir_ / "shot.png").string();
  ASSERT_EQ(board::write_png(path, fb), "");
  const Decoded d = Read(path);
  ASSERT_EQ(d.width, 400);
  ASSERT_EQ(d.height, 240);
  struct Case {
    int col, row;
    std::array<int, 3> rgb;
  };
  const Case cases[] = {{0, 0, {255, 0, 0}},         {399, 0, {0, 255, 0}},
                        {0, 239, {0, 0, 255}},       {399, 239, {255, 255, 255}},
                        {200, 119, {132, 130, 132}}, {1, 0, {0, 0, 0}}};
  for (const Case& c : cases) EXPECT_EQ(d.at(c.col, c.row), c.rgb) << c.col << ", " << c.row;
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(PngWriterTest, AFailedWriteSaysWhyAndLeavesWhatWasThere) {
  const fs::path missing = dir_ / "no such folder" / "shot.png";
  const std::string why = board::write_png(missing.string(), board::Framebuffer{});
  EXPECT_NE(why.find(missing.string()), std::string::npos) << why;

  // A folder in the picture's place stays a folder, with its contents.
  const fs::path taken = dir_ / "taken.png";
  fs::create_directories(taken);
  std::ofstream(taken / "keep") << "x";
  EXPECT_NE(board::write_png(taken.string(), board::Framebuffer{}), "");
  EXPECT_TRUE(fs::exists(taken / "keep"));
  EXPECT_FALSE(fs::exists(taken.string() + ".tmp"));
}

}  // namespace
