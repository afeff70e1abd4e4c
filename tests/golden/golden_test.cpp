// The comparison tool against references in a scratch folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "golden.h"

namespace fs = std::filesystem;

namespace {

// Black where x + y is even, 0x324B58 where it is odd. Both are opaque, so reports show them with
// six digits.
golden::Image checker(int w, int h) {
  golden::Image img{w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.pixels.push_back((x + y) % 2 ? 0x324B58FFu : 0x000000FFu);
  return img;
}

// Gives each test its own folder with ref and out inside, and points opts_ at that ref, so the
// committed references are not involved.
class GoldenTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable may be inherited from the shell or the update script; left set to 1, it would
    // turn the expected mismatches into updates.
    unsetenv("ZELVIK3_UPDATE_GOLDEN");
    // Named after the running test so that tests run in parallel do not share files. It is emptied
    // first in case an aborted run left something behind.
    root_ = fs::path(::testing::TempDir()) /
            ("golden_tool_" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "ref");
    fs::create_directories(root_ / "out");
    opts_.ref_dir = root_ / "ref";
  }
  void TearDown() override {
    unsetenv("ZELVIK3_UPDATE_GOLDEN");
    fs::remove_all(root_);
  }
  fs::path put(const fs::path& p, const golden::Image& img) {
    EXPECT_EQ(golden::write_png(p, img), "");
    return p;
  }
  fs::path root_;
  golden::Options opts_;
};

TEST_F(GoldenTool, MissingReferenceFailsAndCreatesNothing) {
  const auto png = put(root_ / "out" / "screen.png", checker(4, 3));
  const auto r = golden::matches(png, "screen", opts_);
  EXPECT_FALSE(r);
  EXPECT_NE(std::string(r.message()).find("no reference"), std::string::npos) << r.message();
  EXPECT_FALSE(fs::exists(root_ / "ref" / "screen.png"));
}

// The 1x1 difference image stands for one left by an earlier failure; the match has to remove it.
TEST_F(GoldenTool, IdenticalPixelsMatchAndClearOldFailureImages) {
  put(root_ / "ref" / "screen.png", checker(4, 3));
  const auto png = put(root_ / "out" / "screen.png", checker(4, 3));
  put(root_ / "out" / "screen.diff.png", checker(1, 1));
  EXPECT_TRUE(golden::matches(png, "screen", opts_));
  EXPECT_FALSE(fs::exists(root_ / "out" / "screen.diff.png"));
}

TEST_F(GoldenTool, MismatchReportsFirstPixelAndWritesActualAndDifference) {
  put(root_ / "ref" / "screen.png", checker(4, 3));
  auto changed = checker(4, 3);
  // The index is y * width + x, so these are entries 6 and 11. With only 3 rows the report has no
  // screen coordinates, and the colours follow the position directly.
  changed.pixels[1 * 4 + 2] = 0xFFFFFFFFu;  // (2, 1), was #324B58
  changed.pixels[2 * 4 + 3] = 0x00FF00FFu;  // (3, 2), was #324B58
  const auto png = put(root_ / "out" / "screen.png", changed);

  const auto r = golden::matches(png, "screen", opts_);
  ASSERT_FALSE(r);
  const std::string msg = r.message();
  EXPECT_NE(msg.find("2 pixel(s) differ; first at image (2, 1): actual #FFFFFF, reference #324B58"),
            std::string::npos)
      << msg;

  golden::Image actual, diff;
  ASSERT_EQ(golden::read_png(root_ / "out" / "screen.actual.png", actual), "");
  EXPECT_EQ(actual.pixels, changed.pixels);
  ASSERT_EQ(golden::read_png(root_ / "out" / "screen.diff.png", diff), "");
  ASSERT_EQ(diff.width, 4);
  EXPECT_EQ(diff.at(2, 1), 0xFF0000FFu);
  EXPECT_EQ(diff.at(3, 2), 0xFF0000FFu);
  // An unchanged black pixel becomes the darkest grey, 0x202020FF, not red.
  EXPECT_NE(diff.at(0, 0), 0xFF0000FFu);
  // The reference is left alone.
  golden::Image ref;
  ASSERT_EQ(golden::read_png(root_ / "ref" / "screen.png", ref), "");
  EXPECT_EQ(ref.pixels, checker(4, 3).pixels);
}

// Both images have 12 pixels, so only the comparison of width and height can tell them apart.
TEST_F(GoldenTool, SizeMismatchFails) {
  put(root_ / "ref" / "screen.png", checker(4, 3));
  const auto png = put(root_ / "out" / "screen.png", checker(3, 4));
  const auto r = golden::matches(png, "screen", opts_);
  ASSERT_FALSE(r);
  EXPECT_NE(std::string(r.message()).find("size 3x4, reference 4x3"), std::string::npos)
      << r.message();
  EXPECT_TRUE(fs::exists(root_ / "out" / "screen.diff.png"));
}

TEST_F(GoldenTool, UpdateModeWritesReferencesOnlyWhenAskedExactly) {
  const auto png = put(root_ / "out" / "screen.png", checker(4, 3));
  setenv("ZELVIK3_UPDATE_GOLDEN", "yes", 1);
  EXPECT_FALSE(golden::matches(png, "screen", opts_));
  EXPECT_FALSE(fs::exists(root_ / "ref" / "screen.png"));

  setenv("ZELVIK3_UPDATE_GOLDEN", "1", 1);
  EXPECT_TRUE(golden::matches(png, "screen", opts_));  // created
  auto changed = checker(4, 3);
  changed.pixels[0] = 0x123456FFu;
  // Overwrites the actual image, so the reference created just before now differs in its first
  // pixel.
  put(png, changed);
  EXPECT_TRUE(golden::matches(png, "screen", opts_));  // rewritten

  unsetenv("ZELVIK3_UPDATE_GOLDEN");
  // With update mode off this passes only if the reference really was rewritten with the changed
  // pixel.
  EXPECT_TRUE(golden::matches(png, "screen", opts_));
}

TEST_F(GoldenTool, BadInputIsRefusedWithReason) {
  const auto png = put(root_ / "out" / "screen.png", checker(2, 2));
  const auto bad_name = golden::matches(png, "../screen", opts_);
  EXPECT_FALSE(bad_name);
  EXPECT_NE(std::string(bad_name.message()).find("bad reference name"), std::string::npos);

  // No reference exists here either, so "cannot read" also shows that the actual image is read
  // before the reference is looked for.
  const auto missing = golden::matches(root_ / "out" / "none.png", "screen", opts_);
  EXPECT_FALSE(missing);
  EXPECT_NE(std::string(missing.message()).find("cannot read"), std::string::npos);
}

}  // namespace
