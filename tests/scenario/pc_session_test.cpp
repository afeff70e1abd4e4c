// Leaving PC mode gives back the scope as it was before the session: the
// settings the host changed, the menu and its highlight, the measurement
// panel with the narrower trace area, the clip objects of open menus. Each
// case runs the same keys twice, once with a session in the middle, and the
// screens once settled must be the same pixel for pixel (the frame rate
// digits aside), before and after a further key.
#include <gtest/gtest.h>

#include "calibrated_eeprom.h"
#include "scope_run.h"

namespace {

using scenario::ScopeRun;
using scenario::TempDir;

const char kEnter[] = "send 5B 81 02 5A A5 71\nwait 300ms\n";
const char kExit[] = "send 5B FC 02 5A A5 BB\n";

// The frame rate digits of the top row follow the code's speed. A button
// the highlight has left keeps one pixel of it at its top-left corner (the
// top rows of the two button rows, 15 and 239), which the main screen drawn
// afresh on leaving PC mode does not have: those rows are left out too.
std::vector<uint32_t> without_fps(const ScopeRun& run, const std::string& shot) {
  auto image = run.rows(shot, 0, 239);
  for (int y = 0; y < 20; ++y)
    for (int x = 340; x < 372; ++x) image.pixels[y * 400 + x] = 0;
  for (const int row : {15, 239})
    for (int x = 0; x < 400; ++x) image.pixels[(239 - row) * 400 + x] = 0;
  return image.pixels;
}

struct Case {
  const char* name;
  std::string keys;      // before the session
  std::string commands;  // in PC mode
  std::string after;     // keys once back
  bool stored = false;   // a stored record (the calibrated one), else a blank chip
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PcSession : public ::testing::TestWithParam<Case> {};

TEST_P(PcSession, LeavingPcModeRestoresTheScopeAsItWas) {
  const Case& c = GetParam();
  TempDir dir;
  const std::string start = "signal a dc 0 0 1.5\nwait 6309ms\n" + c.keys;
  const std::string end =
      "shot back\n" + scenario::key_presses(c.after) + "wait 1500ms\nshot next\n";
  const std::vector<uint8_t> eeprom =
      c.stored ? scenario::calibrated_record() : std::vector<uint8_t>{};
  const ScopeRun plain(dir, "plain", start + "wait 1s\n" + end, eeprom);
  const ScopeRun session(dir, "session",
                         start + kEnter + c.commands + kExit + "wait 7309ms\n" + end, eeprom);
  ASSERT_EQ(plain.result().status, 0) << plain.result().err;
  ASSERT_EQ(session.result().status, 0) << session.result().err;
  ASSERT_FALSE(session.lines("uart", "tx").empty());
  for (const char* shot : {"back", "next"}) {
    const auto a = without_fps(plain, shot), b = without_fps(session, shot);
    int differ = 0, first = -1;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i] && differ++ == 0) first = static_cast<int>(i);
    EXPECT_EQ(differ, 0) << shot << ": first at screen (" << first % 400 << ", "
                         << 239 - first / 400 << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PcSession,
    ::testing::Values(
        // Channel A to 10 mV/Div and the time base to row 3 by the host; the
        // panel opened afterwards measures with the V/div row it shows.
        Case{"settings", "", "send 5B 20 02 00 0C 3E\nwait 30ms\nsend 5B 25 01 03 D0\nwait 30ms\n",
             "right*6 ok"},
        // The measurement panel open and the trigger menu over its place.
        Case{"panel_and_trigger_menu", scenario::key_presses("right*6 ok left up"), "",
             "down right"},
        // The channel A menu open on its second button.
        Case{"channel_menu", scenario::key_presses("right up down"), "", "down"},
        // V/div of A and the time base changed with the keys and not saved,
        // over a stored record that holds others; the host sets A to 10
        // mV/Div and B to 50 V/Div, and another time base. Leaving PC mode
        // gives back the unsaved settings (and A's zero offset of its row),
        // not the record's.
        Case{"unsaved_settings_over_a_stored_record",
             scenario::key_presses("right down down right right up up"),
             "send 5B 20 02 00 0B AF\nwait 30ms\nsend 5B 25 01 03 D0\nwait 30ms\n", "left", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
