// What a finished action leaves on the screen: nothing of its own.
#include <gtest/gtest.h>

#include "scope_run.h"

namespace {

using scenario::ScopeRun;
using scenario::TempDir;

// Pixels of `colour` inside the trace area (columns 11 to 398, rows 19 to
// 220: the zero markers, the buttons and the frame left out).
int in_trace_area(const ScopeRun& run, const std::string& shot, uint16_t colour) {
  const auto image = run.rows(shot, 0, 239);
  const uint32_t want = scenario::shot_colour(colour);
  int n = 0;
  for (int y = 19; y <= 220; ++y)
    for (int x = 11; x <= 398; ++x) n += image.at(x, 239 - y) == want;
  return n;
}

// Channel A set to "OFF", then its zero correction, abandoned with LEFT
// after some rows or run to its end: the captures it took drew A's trace,
// which must be gone once it ends and once its menu closes.
TEST(ScreenLeftovers, AZeroCorrectionLeavesNoTraceOfAChannelThatIsOff) {
  constexpr uint16_t kColorA = 0xDBE0;  // channel A on a blank EEPROM
  const std::string off = "signal a dc 0 0 0\nsignal b dc 0 0 0\nwait 6417ms\n" +
                          scenario::key_presses("left left down right right") + "shot off\n" +
                          scenario::key_presses("right ok up up ok");
  const std::string close = scenario::key_presses("down*5") + "wait 1s\nshot closed\n";
  TempDir dir;
  const ScopeRun abandoned(dir, "abandoned",
                           off + "wait 4s\npress left 1s\nwait 1s\nshot ended\n" + close);
  const ScopeRun finished(dir, "finished", off + "wait 45s\nshot ended\n" + close);
  for (const ScopeRun* run : {&abandoned, &finished}) {
    ASSERT_EQ(run->result().status, 0) << run->result().err;
    EXPECT_EQ(in_trace_area(*run, "off", kColorA), 0);
    EXPECT_EQ(in_trace_area(*run, "ended", kColorA), 0);
    EXPECT_EQ(in_trace_area(*run, "closed", kColorA), 0);
  }
}

}  // namespace
