// The time base against the grid: at the 2-20-200 rows a sine whose period is
// two divisions by the label must span exactly two grid divisions (50 columns)
// on the screen.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "scope_run.h"

namespace {

// The calibrated scope of the suite (zero tables of both channels, A at row
// 130 and 1.0 V/Div, AC), with channel B off and the time base row given.
std::vector<uint8_t> calibrated_record(uint8_t sweep_indx) {
  std::array<uint8_t, 61> d = {0x91, 0x01, 0x5b, 0x01, 0x6e, 0x01, 0x80, 0x01, 0x89, 0x01, 0x4c,
                               0x01, 0x9a, 0x01, 0x66, 0x01, 0x56, 0x01, 0x78, 0x01, 0x74, 0x01,
                               0x44, 0x01, 0x97, 0x01, 0x53, 0x01, 0x69, 0x01, 0x88, 0x01, 0x82,
                               0x01, 0x46, 0x01, 0x94, 0x01, 0x61, 0x01, 0x4e, 0x01, 0x7d, 0x01,
                               0x6f, 0x01, 0x3e, 0x01, 0x82, 0x3c, 0x00, 0x06, 0x07, 0x00, 0x14,
                               0x40, 0x7f, 0x7f, 0x00, 0x01, 0x00};
  d[55 - 2] = sweep_indx;
  return scenario::preferences_record(d);
}

bool is_trace_a(uint32_t p) {  // the yellow of strip position 20
  return (p >> 24) > 0xC0 && ((p >> 16) & 0xFF) > 0xC0 && ((p >> 8) & 0xFF) < 0x40;
}

// The columns (screen x) where the trace crosses the middle of its swing
// going up, linearly placed between the two columns around the crossing.
std::vector<double> rising_crossings(const golden::Image& shot) {
  std::vector<std::optional<double>> row(400);
  double lo = 1e9, hi = -1e9;
  for (int x = 11; x <= 398; ++x) {
    int n = 0;
    double sum = 0;
    for (int y = 21; y <= 219; ++y) {
      if (is_trace_a(shot.at(x, 239 - y))) {
        sum += y;
        ++n;
      }
    }
    if (n == 0) continue;
    row[x] = sum / n;
    lo = std::min(lo, *row[x]);
    hi = std::max(hi, *row[x]);
  }
  const double mid = (lo + hi) / 2;
  std::vector<double> out;
  for (int x = 12; x <= 398; ++x) {
    if (row[x - 1] && row[x] && *row[x - 1] < mid && *row[x] >= mid)
      out.push_back(x - 1 + (mid - *row[x - 1]) / (*row[x] - *row[x - 1]));
  }
  return out;
}

// Seven steps right from MENU reach RUN/HOLD and Down holds: a free-running
// picture shot while a pass redraws it would be torn where the pass is.
const std::string kHold = [] {
  std::string s;
  for (int i = 0; i < 7; ++i) s += "press right\nwait 150ms\n";
  return s + "press down\nwait 500ms\n";
}();

TEST(TimeBaseGrid, APeriodOfTwoDivisionsSpansFiftyColumns) {
  struct Row {
    uint8_t sweep_indx;
    const char* label;
    const char* freq;  // two divisions a period
  };
  for (const Row& r : {Row{9, "200us/Div", "2.5k"}, Row{12, "2ms/Div", "250"}}) {
    SCOPED_TRACE(r.label);
    scenario::TempDir dir;
    scenario::ScopeRun run(dir, "tb",
                           std::string("signal a sine ") + r.freq +
                               " 3\nsignal b dc 0 0 0\nbattery 2000\nwait 7s\n" + kHold +
                               "shot tb\n",
                           calibrated_record(r.sweep_indx));
    ASSERT_EQ(run.result().status, 0) << run.result().err;
    golden::Image shot;
    ASSERT_EQ(golden::read_png(run.shot_path("tb"), shot), "");
    const std::vector<double> up = rising_crossings(shot);
    ASSERT_GE(up.size(), 6u);
    for (size_t i = 1; i < up.size(); ++i) EXPECT_NEAR(up[i] - up[i - 1], 50.0, 1.0) << i;
    EXPECT_NEAR((up.back() - up.front()) / static_cast<double>(up.size() - 1), 50.0, 0.25);
  }
}

}  // namespace
