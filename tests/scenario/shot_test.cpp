// `shot NAME`: a real PNG of the panel, 400 x 240, in the --shots folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "png_file.h"
#include "sim_process.h"

namespace {

TEST(Shot, WritesA400By240PngIntoTheShotsFolder) {
  scenario::TempDir dir;
  const std::string shots = dir.file("new/shots");  // made on demand
  const auto r =
      scenario::run_sim({"--headless", "--shots", shots, "--script", "-"},
                        "wait 50ms\nshot first\nwait 10ms\nshot second.v2\nshot third.png\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(shots + "/third.png.png"));
  for (const char* name : {"first.png", "second.v2.png", "third.png"}) {
    const scenario::PngInfo png = scenario::read_png(shots + "/" + name);
    // The header fields below mean something only when the file was read as a PNG.
    ASSERT_TRUE(png.ok) << name;
    EXPECT_EQ(png.width, 400u);
    EXPECT_EQ(png.height, 240u);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.color_type, scenario::kPngRgb);
  }
}

// A plain file stands where the folder should be, so the folder cannot be made; the run must end
// with status 2 and name the option on stderr.
TEST(Shot, UnusableShotsFolderIsABadOption) {
  scenario::TempDir dir;
  const std::string file = dir.write("plain-file", "x");
  const auto r = scenario::run_sim({"--headless", "--shots", file, "--script", "-"}, "shot a\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--shots: "), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(file + "/a.png"));
}

}  // namespace
