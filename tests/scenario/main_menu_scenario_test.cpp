// The main menu through zelvik3-sim and the keys: the ring of the highlight,
// run and hold, and V/div and time-base steps with their CPLD writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scope_run.h"

namespace {

using scenario::ScopeRun;
using scenario::TempDir;
using scenario::TraceLine;

// The start-up with a blank EEPROM is over and the main loop runs by then.
const std::string kStarted = "wait 7s\n";

// Pixel (x, y) of a shot, screen row 0 at the bottom, as 0xRRGGBBAA.
uint32_t Pixel(const ScopeRun& run, const std::string& shot, int x, int y) {
  const golden::Image row = run.rows(shot, y, y);
  return row.pixels.empty() ? 0 : row.at(x, 0);
}

// Columns x0 to x1 of screen rows y0 to y1.
golden::Image Crop(const ScopeRun& run, const std::string& shot, int x0, int y0, int x1, int y1) {
  const golden::Image rows = run.rows(shot, y0, y1);
  golden::Image out;
  if (rows.pixels.empty()) return out;
  out.width = x1 - x0 + 1;
  out.height = rows.height;
  for (int y = 0; y < rows.height; y++)
    for (int x = x0; x <= x1; x++) out.pixels.push_back(rows.at(x, y));
  return out;
}

// Times of the key codes the board shows, e.g. 0x1b for Down.
std::vector<double> KeyTimes(const ScopeRun& run, const std::string& code) {
  std::vector<double> at;
  for (const TraceLine& t : run.lines("keys", code)) at.push_back(t.us);
  return at;
}

std::vector<std::string> WritesBetween(const ScopeRun& run, const std::string& reg, double from,
                                       double to) {
  std::vector<std::string> out;
  for (const TraceLine& t : run.lines("cpld", "W " + reg + " "))
    if (t.us >= from && t.us < to) out.push_back(t.event.substr(3 + reg.size()));
  return out;
}

size_t CapturesBetween(const ScopeRun& run, double from, double to) {
  size_t n = 0;
  for (const TraceLine& t : run.lines("cpld", "start")) n += t.us >= from && t.us < to;
  return n;
}

constexpr uint32_t kRed = 0xFF0000FF;    // 0xF800, the active colour
constexpr uint32_t kWhite = 0xFFFFFFFF;  // the normal look's edge

TEST(MainMenuScenario, LeftFromMenuReachesChannelBCouplingAndRightComesBack) {
  TempDir dir;
  const ScopeRun run(dir, "ring",
                     kStarted +
                         "press left\nwait 300ms\nshot left\n"
                         "press right\nwait 300ms\nshot back\nquit\n");
  ASSERT_EQ(run.result().status, 0) << run.result().err;
  // The active look covers the corner where the normal look has its edge.
  EXPECT_EQ(Pixel(run, "left", 74, 224), kRed);  // AC/DC B
  EXPECT_EQ(Pixel(run, "left", 0, 0), kWhite);   // MENU
  EXPECT_EQ(Pixel(run, "back", 0, 0), kRed);
  EXPECT_EQ(Pixel(run, "back", 74, 224), kWhite);
}

TEST(MainMenuScenarioGolden, RunHoldStopsAndRestartsTheCaptures) {
  TempDir dir;
  const std::string to_run_hold =
      "press left\nwait 300ms\npress left\nwait 300ms\n"
      "press left\nwait 300ms\n";
  const ScopeRun run(dir, "hold",
                     kStarted + to_run_hold +
                         "press ok\nwait 1s\nshot hold\nwait 1s\npress ok\nwait 1s\nshot run\n"
                         "quit\n");
  ASSERT_EQ(run.result().status, 0) << run.result().err;
  const std::vector<double> ok = KeyTimes(run, "0x0f");
  ASSERT_EQ(ok.size(), 2u);
  // A capture under way when OK is handled may still end; none starts later.
  EXPECT_EQ(CapturesBetween(run, ok[0] + 300000, ok[1]), 0u);
  EXPECT_GT(CapturesBetween(run, ok[1] + 300000, ok[1] + 1000000), 0u);
  EXPECT_EQ(Pixel(run, "hold", 0, 224), 0x8C2C00FF);  // held: active colour 0x8960
  EXPECT_EQ(Pixel(run, "run", 0, 224), kRed);
  EXPECT_TRUE(scenario::looks_like(Crop(run, "hold", 0, 224, 42, 239), "run_hold_button_hold"));
  EXPECT_TRUE(scenario::looks_like(Crop(run, "run", 0, 224, 42, 239), "run_hold_button_run"));
}

TEST(MainMenuScenarioGolden, VdivAndTimeBaseStepWithTheirRegisterWrites) {
  TempDir dir;
  const std::string step = "wait 300ms\n";
  const ScopeRun run(dir, "steps",
                     kStarted + "press right\n" + step +  // V/div A
                         "press up\n" + step +            // already 50 V/Div
                         "press down\n" + step + "shot vdiv\n" + "press right\n" + step +
                         "press right\n" + step +  // time base
                         "press up\n" + step + "press up\n" + step + "press up\n" + step +
                         "press up\n" + step + "shot sweep\nquit\n");
  ASSERT_EQ(run.result().status, 0) << run.result().err;
  const std::vector<double> up = KeyTimes(run, "0x17");
  const std::vector<double> down = KeyTimes(run, "0x1b");
  ASSERT_EQ(up.size(), 5u);
  ASSERT_EQ(down.size(), 1u);

  // Register 12 carries the attenuator select bits of channel A in bits 0-2:
  // 4 for 50 V/Div, 6 for 20 V/Div. The capture cycle only moves bit 6.
  const auto select_bits = [](const std::string& v) { return std::stoi(v, nullptr, 16) & 0x07; };
  for (const std::string& v : WritesBetween(run, "12", up[0], down[0]))
    EXPECT_EQ(select_bits(v), 4) << "after Up at 50 V/Div: " << v;
  // A capture of the pass that takes the key may come first; then the
  // channel's bits are cleared, then set to the new code.
  const auto after_down = WritesBetween(run, "12", down[0], up[1]);
  size_t i = 0;
  while (i < after_down.size() && select_bits(after_down[i]) == 4) i++;
  ASSERT_LT(i + 1, after_down.size());
  EXPECT_EQ(select_bits(after_down[i]), 0);
  EXPECT_EQ(select_bits(after_down[i + 1]), 6);
  for (size_t k = i + 1; k < after_down.size(); k++) EXPECT_EQ(select_bits(after_down[k]), 6);
  EXPECT_TRUE(scenario::looks_like(Crop(run, "vdiv", 40, 0, 114, 17), "vdiv_a_button_20v"));

  // The magnified settings keep the decimation at 0 and add one point.
  for (int k = 1; k <= 4; k++) {
    const double end = k < 4 ? up[k + 1] : 1e12;
    EXPECT_EQ(WritesBetween(run, "0", up[k], end), std::vector<std::string>{"0x00"}) << k;
    EXPECT_EQ(WritesBetween(run, "2", up[k], end), std::vector<std::string>{"0x00"}) << k;
    EXPECT_EQ(WritesBetween(run, "5", up[k], end), std::vector<std::string>{"0x85"}) << k;
    EXPECT_EQ(WritesBetween(run, "6", up[k], end), std::vector<std::string>{"0x01"}) << k;
  }
  EXPECT_TRUE(scenario::looks_like(Crop(run, "sweep", 190, 0, 266, 17), "sweep_button_25ns"));
}

}  // namespace
