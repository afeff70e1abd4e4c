// Power-up through zelvik3-sim: the self-test screen, its two failure paths,
// and the way to the main loop.
#include <gtest/gtest.h>

#include "scope_run.h"

namespace {

using scenario::ScopeRun;
using scenario::TempDir;

// Backlight switchings (bit 7 of CPLD register 12) after `from_us`.
std::vector<double> backlight_changes(const ScopeRun& run, double from_us) {
  std::vector<double> at;
  int last = -1;
  for (const auto& t : run.lines("cpld", "W 12 ")) {
    const int on = (std::stoi(t.event.substr(5), nullptr, 16) & 0x80) != 0;
    if (t.us >= from_us && last >= 0 && on != last) at.push_back(t.us);
    last = on;
  }
  return at;
}

TEST(PowerUpGolden, VerificationScreenWithBothSuccessLinesThenABeep) {
  TempDir dir;
  const ScopeRun run(dir, "up", "wait 1009ms\nshot verify\nwait 500ms\nquit\n");
  ASSERT_EQ(run.result().status, 0) << run.result().err;
  EXPECT_TRUE(scenario::looks_like(run.rows("verify", 0, 239), "startup_verification"));
  const auto beeps = run.lines("beep");
  ASSERT_EQ(beeps.size(), 1u);
  EXPECT_EQ(beeps[0].event, "25");
}

// A dead CPLD must not hang the start-up: the message in red, then the
// backlight off and on for a second each, silently (interrupts are masked).
TEST(PowerUpGolden, RegistersThatReadBackWrongStopTheStartWithABlinkingBacklight) {
  TempDir dir;
  const ScopeRun run(dir, "readback", "fault cpld-readback\nwait 1s\nshot error\nwait 6s\n");
  ASSERT_EQ(run.result().status, 0) << run.result().err;
  EXPECT_TRUE(scenario::looks_like(run.rows("error", 0, 239), "startup_register_error"));
  EXPECT_TRUE(run.lines("cpld", "start").empty());
  const auto changes = backlight_changes(run, 0);
  ASSERT_GE(changes.size(), 7u);
  for (size_t k = 2; k < changes.size(); ++k)
    EXPECT_NEAR(changes[k] - changes[k - 1], 1000000.0, 1000.0) << "change " << k;
  EXPECT_TRUE(run.lines("beep").empty());
  EXPECT_TRUE(run.lines("eeprom").empty());
}

TEST(PowerUpGolden, ACaptureThatNeverEndsStopsTheStartWithABlinkingBacklight) {
  TempDir dir;
  const ScopeRun run(dir, "done", "fault cpld-done\nwait 2s\nshot error\nwait 6s\n");
  ASSERT_EQ(run.result().status, 0) << run.result().err;
  EXPECT_TRUE(scenario::looks_like(run.rows("error", 0, 239), "startup_sram_error"));
  const auto starts = run.lines("cpld", "start");
  ASSERT_EQ(starts.size(), 1u);
  const auto changes = backlight_changes(run, starts[0].us);
  ASSERT_GE(changes.size(), 6u);
  // The self-test gives up on DONE after its bound of polls: about 0.12 s
  // natively, 0.85 s on the flash image (some 29 cycles a poll at 72 MHz).
  EXPECT_LT(changes[0] - starts[0].us, 1000000.0);
  for (size_t k = 1; k < changes.size(); ++k)
    EXPECT_NEAR(changes[k] - changes[k - 1], 1000000.0, 1000.0) << "change " << k;
  EXPECT_TRUE(run.lines("beep").empty());
}

// With a blank EEPROM the load reports the record not correct and the main
// loop starts: captures follow one another.
TEST(PowerUp, ReachesTheMainLoop) {
  TempDir dir;
  const ScopeRun run(dir, "main", "wait 6500ms\n", std::vector<uint8_t>{});
  ASSERT_EQ(run.result().status, 0) << run.result().err;
  // The record, then the second copy's control byte.
  EXPECT_EQ(run.lines("eeprom", "R ").size(), 64u);
  size_t after_load = 0;
  const double load_end = run.lines("eeprom", "R ").back().us;
  for (const auto& t : run.lines("cpld", "start")) after_load += t.us > load_end;
  EXPECT_GT(after_load, 10u);
}

}  // namespace
