// The built-in demo and the script's waits for a state (wait-until).
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "demo_script.h"
#include "expect.h"
#include "png_file.h"
#include "sim_process.h"

namespace {

// "... (virtual time 5.500000 s, ..." -> 5.5; -1 when missing.
double virtual_seconds(const std::string& err) {
  const auto at = err.rfind("(virtual time ");
  return at == std::string::npos ? -1 : std::atof(err.c_str() + at + 14);
}

TEST(Demo, ShowsWaveformsWithinTenSecondsOfVirtualTime) {
  // The demo up to its first shot, from its calibrated EEPROM.
  std::string script = sim::demo_script();
  const std::string first = "shot demo-1-main";
  ASSERT_NE(script.find(first), std::string::npos);
  script = script.substr(0, script.find(first) + first.size()) + "\n";
  scenario::TempDir dir;
  const std::vector<uint8_t> eeprom = sim::demo_eeprom();
  const std::string eeprom_file = dir.write("e.bin", std::string(eeprom.begin(), eeprom.end()));
  const auto r = scenario::run_sim(
      {"--headless", "--eeprom", eeprom_file, "--shots", dir.file("s"), "--script", "-"}, script);
  ASSERT_EQ(r.status, 0) << r.err;
  const double t = virtual_seconds(r.err);
  EXPECT_GT(t, 0);
  EXPECT_LE(t, 10.0) << r.err;
  uint32_t w = 0, h = 0;
  const auto rgb = scenario::read_png_rgb(dir.file("s/demo-1-main.png"), w, h);
  ASSERT_EQ(rgb.size(), 400u * 240u * 3u);
  // Channel A's sine (yellow) spans many rows of the trace area; channel
  // B's square (cyan) two levels at least.
  std::set<uint32_t> yellow_rows, cyan_rows;
  for (uint32_t y = 20; y < 220; ++y)
    for (uint32_t x = 20; x < 390; ++x) {
      const uint8_t* p = &rgb[(y * w + x) * 3];
      if (p[0] > 200 && p[1] > 200 && p[2] < 80) yellow_rows.insert(y);
      if (p[0] < 80 && p[1] > 200 && p[2] > 200) cyan_rows.insert(y);
    }
  EXPECT_GT(yellow_rows.size(), 60u);
  EXPECT_GE(cyan_rows.size(), 2u);
}

// The demo's built-in record is a copy of the suite's calibrated seed, which
// the benchmarks start from too: the two must not drift apart.
TEST(Demo, StartsFromTheSuitesCalibratedRecord) {
  const std::string text = scenario::read_file(ZELVIK3_CALIBRATED_SEED);
  std::vector<uint8_t> seed;
  ASSERT_EQ(suite::parse_hex_image(text, "calibrated.eeprom", seed), "");
  ASSERT_FALSE(seed.empty());
  const std::vector<uint8_t> demo = sim::demo_eeprom();
  ASSERT_GE(demo.size(), seed.size());
  EXPECT_TRUE(std::equal(seed.begin(), seed.end(), demo.begin()));
  EXPECT_TRUE(std::all_of(demo.begin() + static_cast<long>(seed.size()), demo.end(),
                          [](uint8_t b) { return b == 0xFF; }));
}

TEST(WaitUntil, GoesOnWhenTheStateComesAndFailsClearlyWhenItDoesNot) {
  scenario::TempDir dir;
  // The main screen (MENU highlighted red) comes after the start-up, some
  // seconds in: the run goes on right then, not at a fixed time.
  const auto up = scenario::run_sim({"--headless", "--shots", dir.file("s"), "--script", "-"},
                                    "wait-until pixel 3 2 ff0000 within 30s\nshot main\n"
                                    "wait-until screen 0 0 400 12 main within 1ms\n");
  ASSERT_EQ(up.status, 0) << up.err;
  const double t = virtual_seconds(up.err);
  EXPECT_GT(t, 3.0) << up.err;
  EXPECT_LT(t, 10.0) << up.err;

  const auto late =
      scenario::run_sim({"--headless", "--shots", dir.file("l"), "--script", "-"},
                        "wait 1s\nwait-until pixel 3 2 ff0000 within 500ms\nshot x\n");
  EXPECT_EQ(late.status, 1);
  EXPECT_NE(late.err.find("script line 2: \"wait-until pixel 3 2 ff0000 within 500ms\": not "
                          "reached within 0.5 s (the pixel is "),
            std::string::npos)
      << late.err;
  EXPECT_NEAR(virtual_seconds(late.err), 1.5, 0.01) << late.err;

  const auto reg =
      scenario::run_sim({"--headless", "--script", "-"}, "wait-until cpld 13 0xff within 100ms\n");
  EXPECT_EQ(reg.status, 1);
  EXPECT_NE(reg.err.find("not reached within 0.1 s (register 13 reads 0x"), std::string::npos)
      << reg.err;

  // A trace line, with or without --trace: the self-test's first capture.
  const auto line = scenario::run_sim({"--headless", "--shots", dir.file("t"), "--script", "-"},
                                      "wait-until trace cpld start D= within 5s\nshot s\n"
                                      "wait-until trace power off within 100ms\n");
  EXPECT_EQ(line.status, 1);
  EXPECT_NE(line.err.find("script line 3: \"wait-until trace power off within 100ms\": not "
                          "reached within 0.1 s (no power line held \"off\")"),
            std::string::npos)
      << line.err;
  EXPECT_GT(virtual_seconds(line.err), 0.1) << line.err;
  EXPECT_LT(virtual_seconds(line.err), 5.0) << line.err;

  // A region compared with a shot the run has not taken is a bad script.
  const auto bad = scenario::run_sim({"--headless", "--script", "-"},
                                     "wait-until screen 0 0 1 1 later\nshot later\n");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("no shot \"later\" is taken before this line"), std::string::npos)
      << bad.err;
}

// `wait-until main-screen` comes once the screen is whole: a shot right
// after it equals one two seconds later below the top bar (whose frame rate
// counts on), where a shot at MENU's first red pixel does not; before the
// main loop it times out naming what is missing.
TEST(WaitUntil, MainScreenMeansTheWholeScreen) {
  scenario::TempDir dir;
  const auto r = scenario::run_sim(
      {"--headless", "--shots", dir.path().string(), "--script", "-"},
      "wait-until pixel 3 2 ff0000 within 30s\nshot red\nwait-until main-screen within 10s\n"
      "shot whole\nwait 2s\nshot later\n");
  ASSERT_EQ(r.status, 0) << r.err;
  auto below_top_bar = [&](const std::string& name) {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb = scenario::read_png_rgb(dir.file(name + ".png"), w, h);
    EXPECT_EQ(rgb.size(), 400u * 240u * 3u) << name;
    // Image rows 20 on are screen rows 219 down to 0.
    return std::vector<uint8_t>(rgb.begin() + std::min<long>(20 * 400 * 3, rgb.size()), rgb.end());
  };
  EXPECT_TRUE(below_top_bar("whole") == below_top_bar("later"));
  EXPECT_FALSE(below_top_bar("red") == below_top_bar("later"));

  const auto early = scenario::run_sim({"--headless", "--script", "-"},
                                       "wait 1s\nwait-until main-screen within 500ms\n");
  EXPECT_EQ(early.status, 1);
  EXPECT_NE(early.err.find("script line 2: \"wait-until main-screen within 500ms\": not reached "
                           "within 0.5 s (the main loop has not begun)"),
            std::string::npos)
      << early.err;
}

}  // namespace
