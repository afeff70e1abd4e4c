// The user guide's pictures are what its tour scenes draw today: guide-shots
// draws each scene into a temporary folder, and every shot must equal its
// picture in docs/img pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "png_file.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;

// The scenes' names, "menus" for tests/suite/scenes/guide_menus.txt.
std::vector<std::string> guide_scenes() {
  std::vector<std::string> names;
  std::error_code ec;
  // With an error code, a missing folder gives an empty list instead of an exception. That matters
  // because the list is also built while tests are being registered, outside any test body.
  for (const auto& e : fs::directory_iterator(ZELVIK3_GUIDE_SCENES, ec)) {
    const std::string f = e.path().filename().string();
    if (f.rfind("guide_", 0) == 0 && e.path().extension() == ".txt")
      names.push_back(e.path().stem().string().substr(6));
  }
  // Directory order is unspecified; sorting keeps the order of the generated tests stable.
  std::sort(names.begin(), names.end());
  return names;
}

// Starts with a semicolon because it is appended to a failure message already begun.
std::string refresh(const std::string& scene) {
  return "; redraw it with `cmake --build build/host --target guide-shots` (or "
         "scripts/guide-shots.sh " +
         scene + ") and check the picture against the guide's text";
}

class GuidePictures : public testing::TestWithParam<std::string> {};

TEST_P(GuidePictures, AreWhatTheScenesDrawToday) {
  const std::string scene = GetParam();
  const std::string script = std::string(ZELVIK3_GUIDE_SCENES) + "/guide_" + scene + ".txt";
  scenario::TempDir dir;
  int status = -1;
  // The tool gets the simulator and the output folder through its environment, so the pictures in
  // docs/img are not touched. Its shots are then looked for in a subfolder named after the scene.
  const std::string out = scenario::run_command(
      "ZELVIK3_SIM='" + scenario::sim_path() + "' ZELVIK3_GUIDE_IMG='" + dir.path().string() +
          "' '" + ZELVIK3_GUIDE_SHOTS + "' " + scene,
      status);
  // Must stop here on failure: the iterator below throws if the scene's folder was never made.
  ASSERT_EQ(status, 0) << script << ":\n" << out;

  int shots = 0;
  for (const auto& e : fs::directory_iterator(dir.path() / scene)) {
    const std::string name = e.path().filename().string();
    const std::string kept = std::string(ZELVIK3_GUIDE_IMG) + "/" + scene + "/" + name;
    // Counted before any comparison, so the check at the end is about what was drawn, not about
    // what matched.
    ++shots;
    uint32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    const auto drawn = scenario::read_png_rgb(e.path().string(), w1, h1);
    ASSERT_FALSE(drawn.empty()) << e.path();
    if (!fs::exists(kept)) {
      ADD_FAILURE() << "docs/img/" << scene << "/" << name << " is missing" << refresh(scene);
      continue;
    }
    const auto old = scenario::read_png_rgb(kept, w2, h2);
    // Equal dimensions are needed before the pixel loop, which uses one index for both buffers.
    if (old.empty() || w1 != w2 || h1 != h2) {
      ADD_FAILURE() << "docs/img/" << scene << "/" << name << " is stale (not a " << w1 << " x "
                    << h1 << " PNG)" << refresh(scene);
      continue;
    }
    size_t differ = 0, first = drawn.size();
    // Three bytes a pixel: in a picture 400 wide, i = 1206 is pixel 402, reported as x 2, y 1.
    for (size_t i = 0; i < drawn.size(); i += 3) {
      if (std::equal(&drawn[i], &drawn[i] + 3, &old[i])) continue;
      ++differ;
      first = std::min(first, i / 3);
    }
    EXPECT_EQ(differ, 0u) << "docs/img/" << scene << "/" << name << " is stale: " << differ
                          << " pixels differ, the first at x " << first % w1 << ", y "
                          << first / w1 << " from the top" << refresh(scene);
  }
  EXPECT_GT(shots, 0) << script << " drew no picture";
}

// The scene's name becomes part of the test's name, so scene files may use only letters, digits
// and underscores after the prefix.
INSTANTIATE_TEST_SUITE_P(Scene, GuidePictures, testing::ValuesIn(guide_scenes()),
                         [](const auto& info) { return info.param; });

// A renamed or lost scene folder must not leave the test with nothing to check.
TEST(GuidePictures, EveryTourSceneIsFound) {
  // A lower bound, so adding a scene needs no change here.
  EXPECT_GE(guide_scenes().size(), 8u) << ZELVIK3_GUIDE_SCENES;
}

}  // namespace
