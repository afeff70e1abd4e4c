// The power key: held for 300 ms at time 0, and by `power T`; the scope
// losing its supply ends the run with status 0. A hold of about a second
// switches the scope off in every state, at every moment.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "link_frame.h"
#include "prefs_record.h"
#include "calibrated_eeprom.h"
#include "sim_process.h"

namespace {

TEST(Power, LosingTheSupplyEndsTheRunWithStatusZero) {
  // The key is held from 0 (power-on), and again from 6 s to 7.2 s by the
  // script, once the key scan runs: past seven of its ticks the firmware
  // saves the preferences and lets go of the latch after the release.
  scenario::TempDir dir;
  const std::string trace = dir.file("power.trace");
  const auto r = scenario::run_sim({"--headless", "--trace", trace, "--script", "-"},
                                   "wait 6s\npower 1200ms\nwait 10s\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("zelvik3-sim: power off"), std::string::npos) << r.err;
  const std::string t = scenario::read_file(trace);
  const size_t off = t.find(" power off\n");
  ASSERT_NE(off, std::string::npos) << t;
  // Not before the script's hold ends.
  EXPECT_GE(std::stod(t.substr(t.rfind('\n', off) + 1)), 7200000.0);
}

// From the main screen (6309 ms): Up on MENU opens the quick menu at its
// bottom button, four more Up reach "Save All", two "Erase EE"; OK ends at
// 8709 ms and 7809 ms.
std::string quick_menu(int ups) {
  std::string keys = "wait 6309ms\npress up\nwait 300ms\n";
  for (int k = 0; k < ups; ++k) keys += "press up\nwait 300ms\n";
  return keys + "press ok\n";
}

struct Hold {
  std::string name;
  std::string before;      // the state, then the moment: the hold starts at its end
  double hold_at_s;        // when that is
  bool eeprom = true;      // the calibrated record, else no EEPROM at all
  int lost_after_ms = -1;  // the EEPROM goes away this long after the release
  bool save_fails = false;  // owes a save no chip answers (the trace shows none)
};
void PrintTo(const Hold& h, std::ostream* os) { *os << h.name; }

// The bound: the scope is off within 0.2 s of the end of the save it owes
// (none before the start-up has loaded the record), and never before the
// release. The save itself is the full one of both copies here (2.2 to 2.9
// s, its result shown for a second among them). An EEPROM lost during the
// save costs one byte's time-out (0.5 s) and its failure shown for 1.5 s
// (a second where the save shows it, half of one where the release prompt
// comes). A save no chip answers gives up at its first byte: its time-out
// shown for half a second, then the failure for half a second.
constexpr double kSaveS = 2.9, kMarginS = 0.2, kLostS = 2.0, kNoChipS = 1.0;

class PowerKey : public ::testing::TestWithParam<Hold> {};

TEST_P(PowerKey, AHoldOfASecondSwitchesOffPromptly) {
  const Hold& h = GetParam();
  constexpr double kHoldS = 1.1;
  scenario::TempDir dir;
  std::vector<std::string> args = {
      "--headless", "--trace", dir.file("t"), "--trace-devices", "power,eeprom", "--script", "-"};
  if (h.eeprom) {
    scenario::write_calibrated_eeprom(dir.file("e"));
    args.insert(args.begin(), {"--eeprom", dir.file("e")});
  }
  std::string script = "signal a dc 0 0 0\nsignal b dc 0 0 0\n";
  if (!h.eeprom) script += "eeprom absent\n";
  script += h.before + "power 1100ms\n";
  if (h.lost_after_ms >= 0)
    script += "wait " + std::to_string(h.lost_after_ms) + "ms\neeprom absent\n";
  script += "wait 40s\n";
  const auto r = scenario::run_sim(args, script);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string t = scenario::read_file(dir.file("t"));
  const size_t at = t.find(" power off\n");
  ASSERT_NE(at, std::string::npos) << "never switched off";
  const double off_s = std::stod(t.substr(t.rfind('\n', at) + 1)) / 1e6;
  const double release_s = h.hold_at_s + kHoldS;
  EXPECT_GE(off_s, release_s);
  const bool saved = t.find(" eeprom W ") != std::string::npos;
  double bound = release_s + (saved ? kSaveS : h.save_fails ? kNoChipS : 0) + kMarginS;
  if (h.lost_after_ms >= 0) bound = release_s + h.lost_after_ms / 1e3 + kLostS + kMarginS;
  EXPECT_LE(off_s, bound) << "released at " << release_s << " s";
  if (!h.eeprom) return;
  // Whatever was cut short, one copy of the record is whole and the zero
  // offsets are the calibrated ones.
  const std::string chip = scenario::read_file(dir.file("e"));
  ASSERT_EQ(chip.size(), 4096u);
  const std::vector<uint8_t> bytes(chip.begin(), chip.end());
  auto whole = [&](size_t base) { return support::record_copy_valid(bytes, base); };
  ASSERT_TRUE(whole(0) || whole(64));
  const size_t base = whole(0) ? 0 : 64;
  const std::vector<uint8_t> seed = scenario::calibrated_record();
  for (size_t a = 2; a < 50; ++a)
    EXPECT_EQ(static_cast<uint8_t>(chip[base + a]), seed[a]) << "zero offset byte " << a;
}

std::vector<Hold> holds() {
  std::vector<Hold> v;
  const std::string enter = "wait 7s\n" + link_script_send(link_mode_request());
  // After a data frame, whose read-out keeps the key scan off the bus.
  const std::string served = enter + "wait 100ms\n" + link_script_send(link_frame(0x15, {0x01})) +
                             "wait 100ms\n" +
                             link_script_send(link_frame(0x30, {0x00, 0x01, 0x00, 0x00}));
  const std::string correction =
      "wait 6417ms\npress right\nwait 150ms\npress ok\nwait 150ms\n"
      "press up\nwait 150ms\npress up\nwait 150ms\npress ok\n";
  auto add = [&](const std::string& name, const std::string& before, double at, double wait_s) {
    const int ms = static_cast<int>(wait_s * 1000 + 0.5);
    v.push_back({name, before + "wait " + std::to_string(ms) + "ms\n", at + wait_s});
  };
  add("main_screen", "wait 8s\n", 8.0, 0.0);
  add("main_screen_mid_tick", "wait 8s\n", 8.0, 0.07);
  for (const double at : {0.8, 1.5, 2.3, 3.0, 3.8, 4.5, 5.2})
    add(("startup_" + std::to_string(static_cast<int>(at * 10))), "", 0.0, at);
  add("pc_mode", enter, 7.0, 0.0);
  add("pc_mode_later", enter, 7.0, 1.3);
  add("pc_mode_after_a_data_frame", served, 7.2, 0.1);
  for (const double d : {0.0, 0.7, 1.5})
    add(("save_all_" + std::to_string(static_cast<int>(d * 10))), quick_menu(4), 8.709, d);
  for (const double d : {0.0, 0.4, 0.9})
    add(("erase_ee_" + std::to_string(static_cast<int>(d * 10))), quick_menu(2), 7.809, d);
  for (const double d : {0.0, 2.0, 9.0})
    add(("zero_correction_" + std::to_string(static_cast<int>(d))), correction, 7.767, d);
  for (const int lost : {100, 1000, 1500}) {
    add(("eeprom_lost_" + std::to_string(lost)), "wait 8s\n", 8.0, 0.0);
    v.back().lost_after_ms = lost;
  }
  // With no EEPROM the load tries each copy's control byte four times, each
  // try's time-out shown for half a second (2.3 to 6.6 s), then says "NOT
  // Correct" for a second: a switch-off asked for meanwhile saves nothing.
  // After it the bus-error prompt waits, and the save is owed.
  for (const double at : {2.5, 4.3, 5.9}) {
    add(("no_eeprom_during_the_load_" + std::to_string(static_cast<int>(at * 10))), "", 0.0, at);
    v.back().eeprom = false;
  }
  add("no_eeprom_after_the_load", "wait 8s\n", 8.0, 0.0);
  v.back().eeprom = false;
  v.back().save_fails = true;
  // A CPLD that fails the start-up's self-test: the scope stays there,
  // blinking, and the key still switches it off (nothing loaded, no save).
  add("failed_self_test", "fault cpld-readback\nwait 3s\n", 3.0, 0.0);
  return v;
}

INSTANTIATE_TEST_SUITE_P(States, PowerKey, ::testing::ValuesIn(holds()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
