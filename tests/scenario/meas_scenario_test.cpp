// The measurement panel through zelvik3-sim: opened with MEAS, both sets
// measured from signals at the inputs, closed again.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

#include "golden.h"
#include "scope_run.h"
#include "sim_process.h"

namespace {

// A shot in screen coordinates: image row 0 is screen row 239.
struct Screen {
  golden::Image image;
  uint32_t at(int x, int y) const { return image.at(x, 239 - y); }
  int count(int x0, int x1, int y0, int y1, uint16_t color) const {
    int n = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) n += at(x, y) == scenario::shot_colour(color);
    return n;
  }
};

// 50 V/div as the start-up leaves it, AC coupling: a 60 Vpp sine of 12.5 kHz
// on A (+-15 steps), a 40 Vpp square of 6.25 kHz on B. Their offset of -160 V
// keeps both clear of the converter's ends over the whole range of the rows'
// uncorrected zeros. "20us/Div": 0.8 us a sample, 200 samples between the
// cursors: two periods of A, one of B. The panel prints after 100 captures of each channel, about a
// second.
TEST(MeasScenario, GoldenPanelOfBothSetsOpensAndCloses) {
  const std::string script =
      std::string("signal a sine 12.5k 60 -160\nsignal b square 6.25k 40 -160\n") +
      "battery 2000\nwait 6417ms\n" + scenario::key_presses("right*3 down*6 right*3 ok") +
      "wait 2s\nshot set1\n" + scenario::key_presses("up right") + "wait 2s\nshot set2\n" +
      scenario::key_presses("down ok") + "wait 1s\nshot closed\n";
  scenario::TempDir dir;
  const auto r = scenario::run_sim(
      {"--headless", "--seed", "1", "--shots", dir.path().string(), "--script", "-"}, script);
  ASSERT_EQ(r.status, 0) << r.err;

  Screen set1, set2, closed;
  ASSERT_EQ(golden::read_png(dir.file("set1.png"), set1.image), "");
  ASSERT_EQ(golden::read_png(dir.file("set2.png"), set2.image), "");
  ASSERT_EQ(golden::read_png(dir.file("closed.png"), closed.image), "");

  // Open: the grid's centre line in column 157, the cursors' dashes in
  // columns 50 and 250, labels and values in the panel.
  for (const Screen* s : {&set1, &set2}) {
    EXPECT_EQ(s->at(157, 30), scenario::shot_colour(0x0000));
    EXPECT_EQ(s->at(205, 31), scenario::shot_colour(0x324B));
    EXPECT_EQ(s->at(50, 20), scenario::shot_colour(0x8C71));
    EXPECT_EQ(s->at(250, 20), scenario::shot_colour(0x8C71));
    EXPECT_GT(s->count(305, 344, 75, 217, 0xFFFF), 200) << "labels";
    EXPECT_GT(s->count(345, 398, 150, 217, 0xDBE0), 50) << "channel A's values";
    EXPECT_GT(s->count(345, 398, 75, 142, 0x532E), 50) << "channel B's values";
  }
  // Closed: the full-width grid over the panel's place, no cursor.
  EXPECT_EQ(closed.at(205, 30), scenario::shot_colour(0x0000));
  EXPECT_EQ(closed.count(305, 398, 75, 217, 0xFFFF), 0);
  EXPECT_NE(closed.at(50, 20), scenario::shot_colour(0x8C71));

  // The references leave out the top row: its frame rate follows the speed
  // of the code, not the panel.
  for (const auto& [shot, name] :
       {std::pair{&set1, "meas_scenario_set1"}, std::pair{&set2, "meas_scenario_set2"}}) {
    golden::Image below_top_row{400, 223, {}};
    for (int y = 222; y >= 0; --y)
      for (int x = 0; x < 400; ++x) below_top_row.pixels.push_back(shot->at(x, y));
    const auto cropped = golden::output_path(name);
    ASSERT_EQ(golden::write_png(cropped, below_top_row), "");
    EXPECT_TRUE(scenario::matches_golden(cropped, name));
  }
}

}  // namespace
