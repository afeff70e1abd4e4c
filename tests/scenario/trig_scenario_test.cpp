// The trigger menus through zelvik3-sim: keys in, the screen and the CPLD's
// trigger events out, with the acquisition model behind them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "golden.h"
#include "scope_run.h"
#include "sim_process.h"

namespace {

// Up to the main screen: the main loop starts at 6.0 s.
const char kStart[] = "battery 2000\nwait 6417ms\n";
// Sanitizer builds run the simulator many times slower.
constexpr std::chrono::seconds kSanitizerLimit{600};

// A shot in screen coordinates: image row 0 is screen row 239.
struct Screen {
  golden::Image image;
  uint32_t at(int x, int y) const { return image.at(x, 239 - y); }
};

struct TraceLine {
  double us;
  std::string device, event;
};

std::vector<TraceLine> ReadTrace(const std::string& path) {
  std::istringstream in(scenario::read_file(path));
  std::vector<TraceLine> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    TraceLine t;
    l >> t.us >> t.device;
    std::getline(l, t.event);
    if (!t.event.empty() && t.event[0] == ' ') t.event.erase(0, 1);
    out.push_back(t);
  }
  return out;
}

// 200 Vpp at 1 MHz on 50 V/div (+-50 steps), its offset set against the
// uncorrected zero of that row (DC coupling); channel B off; "250ns/Div",
// 10 ns a sample: 100 samples a period. NORM, then OK on TRIG: Up held raises
// the high level and Right held moves the trigger position; OK ends the mode.
TEST(TrigScenario, GoldenNormRisingEdgeCrossesTheLevelAtTheTriggerColumn) {
  const std::string script = std::string("signal a sine 1M 200 -18\n") + kStart +
                             scenario::key_presses("left up*2 left up right*6 up right ok") +
                             "press up 1200ms\nwait 150ms\npress right 1500ms\nwait 150ms\n" +
                             scenario::key_presses("ok") + "wait 300ms\nshot norm\n";
  scenario::TempDir dir;
  const auto r = scenario::run_sim(
      {"--headless", "--seed", "1", "--shots", dir.path().string(), "--script", "-"}, script, {},
      kSanitizerLimit);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string png = dir.file("norm.png");
  Screen s;
  ASSERT_EQ(golden::read_png(png, s.image), "");

  // The high level's dashed line starts at leftLimit + 2; the position
  // marker's ticks run from x - 3 to x + 4 in row upperLimit - 4.
  std::vector<int> level_rows, tick_columns;
  for (int y = 23; y <= 216; ++y)
    if (s.at(12, y) == scenario::shot_colour(0xFFFF)) level_rows.push_back(y);
  for (int x = 0; x < 400; ++x)
    if (s.at(x, 222) == scenario::shot_colour(0xEBA0)) tick_columns.push_back(x);
  ASSERT_EQ(level_rows.size(), 1u);
  ASSERT_EQ(tick_columns.size(), 8u);
  const int level = level_rows[0], column = tick_columns[0] + 3;
  // 4 key events of Up and 6 of Right, steps of 1.
  EXPECT_EQ(level, 124);
  EXPECT_EQ(column, 26);

  // Channel A's trace: entirely below the level two columns before the
  // trigger column, reaching it one column after.
  auto top = [&](int x) {
    int best = -1;
    for (int y = 19; y <= 220; ++y)
      if (s.at(x, y) == scenario::shot_colour(0xDBE0)) best = y;
    return best;
  };
  ASSERT_GE(top(column - 2), 0);
  EXPECT_LT(top(column - 2), level);
  EXPECT_GE(top(column + 1), level);
  EXPECT_GT(top(column + 4), top(column - 4));  // rising

  // The reference leaves out the top row: its frame rate follows the speed
  // of every pass. The picture below it is the same at every capture, since a
  // period of the sine is a whole number of sample clocks.
  golden::Image below_top_row{400, 223, {}};
  for (int y = 222; y >= 0; --y)
    for (int x = 0; x < 400; ++x) below_top_row.pixels.push_back(s.at(x, y));
  const auto cropped = golden::output_path("trig_norm_rising");
  ASSERT_EQ(golden::write_png(cropped, below_top_row), "");
  EXPECT_TRUE(scenario::matches_golden(cropped, "trig_norm_rising"));
}

// The counter input steps every 100 us: a "Cond" trigger fires where the
// counter becomes the pattern, once a 25.6 ms cycle. Choosing "Digital"
// leaves the pattern 0x00; Up on the rightmost condition digit makes it 0x01.
// "2us/Div": 100 ns a point.
TEST(TrigScenario, DigitalConditionOnTheCounterFiresOnThePatternOfTheDigitKeys) {
  scenario::TempDir dir;
  const std::string trace = dir.file("run.trace");
  const std::string script =
      std::string("digital counter 10k\n") + kStart +
      scenario::key_presses("right*3 down*3 right up right up right*2 ok left*8 up") +
      "wait 700ms\n";
  const auto r = scenario::run_sim({"--headless", "--trace", trace, "--script", "-"}, script, {},
                                   kSanitizerLimit);
  ASSERT_EQ(r.status, 0) << r.err;

  const auto lines = ReadTrace(trace);
  std::vector<double> presses;
  for (const auto& l : lines)
    if (l.device == "keys" && l.event != "0x1f") presses.push_back(l.us);
  ASSERT_EQ(presses.size(), 22u);
  // A key takes effect within a key-scan tick and a capture's wait.
  const double digital = presses[10] + 300e3, up = presses[21];

  auto counter = [](double us) {
    return static_cast<int>(std::fmod(std::floor(us / 100.0), 256.0));
  };
  int fired_0x00 = 0, fired_0x01 = 0;
  for (const auto& l : lines) {
    if (l.device != "cpld" || l.event != "trigger") continue;
    if (l.us > digital && l.us < up) {
      EXPECT_EQ(counter(l.us), 0x00) << l.us;
      ++fired_0x00;
    } else if (l.us > up + 300e3) {
      EXPECT_EQ(counter(l.us), 0x01) << l.us;
      ++fired_0x01;
    }
  }
  EXPECT_GE(fired_0x00, 20);
  EXPECT_GE(fired_0x01, 10);
}

// The trigger menu's source and mode buttons through the keys, with the
// trigger bytes (registers 3 and 4, written by nothing else) that each key
// sends: none at the source's ends, the new bytes on each change.
TEST(TrigScenario, SourceEndsSendNothingAndSyncBInWindowTurnsIntoDigitalCOrD) {
  scenario::TempDir dir;
  const std::string trace = dir.file("run.trace");
  const std::string script = std::string(kStart) +
                             scenario::key_presses("right*5 up left right up right*2") +
                             scenario::key_presses("down right right ok") + "shot digits\n" +
                             scenario::key_presses("ok down") + "shot closed\n";
  const auto r = scenario::run_sim(
      {"--headless", "--trace", trace, "--shots", dir.path().string(), "--script", "-"}, script, {},
      kSanitizerLimit);
  ASSERT_EQ(r.status, 0) << r.err;

  // The trigger bytes written after each key event, one entry per event.
  std::vector<std::string> per_key;
  for (const auto& l : ReadTrace(trace)) {
    if (l.device == "keys" && l.event != "0x1f") per_key.emplace_back();
    if (!per_key.empty() && l.device == "cpld" &&
        (l.event.rfind("W 3 ", 0) == 0 || l.event.rfind("W 4 ", 0) == 0)) {
      per_key.back() += (per_key.back().empty() ? "" : ", ") + l.event.substr(2);
    }
  }
  const std::vector<std::string> expected{
      "",
      "",
      "",
      "3 0xff, 4 0x5d",  // passing the sweep mode re-applies NONE: |120 + 128 - 155|
      "",
      "",                // TRIG, and Up opens the menu on "Sync A"
      "",                // Left at "Sync A"
      "3 0xff, 4 0xb7",  // "Sync B", Rise: |120 + 128 - 65|
      "",                // Up to the mode button
      "3 0xb7, 4 0x00",  // Fall
      "3 0xb7, 4 0xb7",  // IN Win
      "",                // Down to the source button
      "3 0xff, 4 0x00",  // "Digital", C or D: ~condition, difference
      "",                // Right at "Digital"
      "",                // OK opens the digit window
      "",                // OK closes it
      "",                // Down closes the menu
  };
  EXPECT_EQ(per_key, expected);

  Screen digits, closed;
  ASSERT_EQ(golden::read_png(dir.file("digits.png"), digits.image), "");
  ASSERT_EQ(golden::read_png(dir.file("closed.png"), closed.image), "");
  // The last difference digit highlighted (its body's bottom row covers the
  // edge at (Left - 1, Lower - 1)), the first condition digit normal.
  EXPECT_EQ(digits.at(374, 163), scenario::shot_colour(0xF800));
  EXPECT_EQ(digits.at(234, 183), scenario::shot_colour(0xFFFF));
  // Closed: no digit window, no trigger menu, TRIG highlighted.
  EXPECT_NE(closed.at(374, 163), scenario::shot_colour(0xF800));
  EXPECT_NE(closed.at(290, 21), scenario::shot_colour(0xFFFF));
  EXPECT_EQ(closed.at(309, 0), scenario::shot_colour(0xF800));
}

}  // namespace
