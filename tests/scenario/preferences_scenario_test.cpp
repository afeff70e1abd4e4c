// The preferences record through zelvik3-sim with an EEPROM image: saved at
// power-off and loaded by the next run, rejected when it is not correct,
// skipped on Down, safe against a power cut, and a scope without its EEPROM.
#include <gtest/gtest.h>

#include <map>

#include "scope_run.h"

namespace {

using scenario::ScopeRun;
using scenario::TempDir;

// Addresses 2 to 62 of a record: channel A V/div row 5 ("0.5 V/Div"), B row
// 5, time base 5 ("10us/Div"), coupling AC on both, positions 155 and 65,
// colour positions 0 and label positions 127, zero offsets 80.
std::array<uint8_t, 61> settings() {
  std::array<uint8_t, 61> d{};
  for (int i = 0; i < 24; i += 2) d[i] = 80, d[24 + i] = 80;
  d[48] = 155, d[49] = 65;
  d[51] = 5, d[52] = 5, d[53] = 5;
  d[56] = 127, d[57] = 127;
  d[59] = 1, d[60] = 1;
  return d;
}

// Channel A's select code (register 12 bits 0-2) written last before `until_us`.
int last_select_code_a(const ScopeRun& run, double until_us) {
  int code = -1;
  for (const auto& t : run.lines("cpld", "W 12 "))
    if (t.us < until_us) code = std::stoi(t.event.substr(5), nullptr, 16) & 0x07;
  return code;
}

double first_capture_after_load(const ScopeRun& run) {
  const auto reads = run.lines("eeprom", "R ");
  const double end = reads.empty() ? 0 : reads.back().us;
  for (const auto& t : run.lines("cpld", "start"))
    if (t.us > end) return t.us;
  return 1e12;
}

// The low byte of the decimation sent last before the main loop: 0x00 from
// the self-test, 0x27 (39, time base 5, "10us/Div") or 0xc7 (199, time base
// 7, "50us/Div") only from an applied record.
std::string loaded_decimation(const ScopeRun& run) {
  std::string last;
  const double until = first_capture_after_load(run);
  for (const auto& t : run.lines("cpld", "W 0 "))
    if (t.us < until) last = t.event.substr(4);
  return last;
}
bool record_applied(const ScopeRun& run) { return loaded_decimation(run) == "0x27"; }

TEST(Preferences, ASettingChangedBeforePowerOffIsThereAfterPowerOn) {
  TempDir dir;
  // Blank EEPROM; V/div A one row down from "50 V/Div"; the power key held
  // past seven key-scan ticks.
  const ScopeRun first(
      dir, "first",
      "wait 6s\npress right\nwait 300ms\npress down\nwait 1s\npower 1200ms\nwait 5s\n",
      std::vector<uint8_t>{});
  ASSERT_EQ(first.result().status, 0) << first.result().err;
  ASSERT_EQ(first.lines("power", "off").size(), 1u);
  // Saved, then the beep starts and, the key being let go during the save,
  // the supply drops at once.
  const double off = first.lines("power", "off")[0].us;
  EXPECT_GT(off, 8.8e6);
  const auto beeps = first.lines("beep");
  ASSERT_FALSE(beeps.empty());
  EXPECT_GT(beeps.back().us, first.lines("eeprom", "W ").back().us);
  const auto image = first.eeprom();
  EXPECT_EQ(image[1], 0x49);
  EXPECT_EQ(image[53], 10);  // "20 V/Div"
  unsigned sum = 0;
  for (int a = 1; a <= 62; ++a) sum += image[a];
  EXPECT_EQ(image[63], sum & 0xFF);

  const ScopeRun second(dir, "second", "wait 2800ms\nquit\n",
                        std::vector<uint8_t>(image.begin(), image.begin() + 64));
  ASSERT_EQ(second.result().status, 0) << second.result().err;
  EXPECT_EQ(last_select_code_a(second, first_capture_after_load(second)), 6);  // row 10
}

// From the main screen: Up on MENU opens the quick menu at its bottom
// button; four Up reach "Save All", two reach "Erase EE".
std::string quick_menu(int ups) {
  std::string keys = "press up\nwait 300ms\n";
  for (int k = 0; k < ups; ++k) keys += "press up\nwait 300ms\n";
  return keys + "press ok\n";
}

TEST(Preferences, SaveAllWritesTheRecord) {
  TempDir dir;
  const ScopeRun run(dir, "save", "wait 6s\n" + quick_menu(4) + "wait 1500ms\nquit\n",
                     std::vector<uint8_t>{});
  ASSERT_EQ(run.result().status, 0) << run.result().err;
  const auto image = run.eeprom();
  // The built-in settings: zero offsets 80 in row 0, positions 155 and 65,
  // V/div rows 11, the fastest time base, label colours at 127, AC coupling.
  struct Byte {
    int address, value;
  };
  const Byte expected[] = {{0, 0xFF}, {1, 0x49}, {2, 80},   {3, 0},    {4, 0},    {26, 80},
                           {27, 0},   {50, 155}, {51, 65},  {52, 0},   {53, 11},  {54, 11},
                           {55, 0},   {56, 0},   {57, 0},   {58, 127}, {59, 127}, {60, 0},
                           {61, 1},   {62, 1},   {64, 0xFF}};
  for (const Byte& b : expected) EXPECT_EQ(image[b.address], b.value) << "address " << b.address;
  unsigned sum = 0;
  for (int a = 1; a <= 62; ++a) sum += image[a];
  EXPECT_EQ(image[63], sum & 0xFF);
  // Row 0's zero offset, 80, low byte first.
  EXPECT_EQ(run.lines("eeprom", "W 0x0002 0x50").size(), 1u);
  EXPECT_EQ(run.lines("eeprom", "W 0x0003 0x00").size(), 1u);
}

TEST(PreferencesGolden, AfterEraseEeTheNextStartReportsTheRecordNotCorrect) {
  TempDir dir;
  const ScopeRun erase(dir, "erase", "wait 5s\n" + quick_menu(2) + "wait 2500ms\nquit\n",
                       scenario::preferences_record(settings()));
  ASSERT_EQ(erase.result().status, 0) << erase.result().err;
  EXPECT_TRUE(record_applied(erase));
  const auto image = erase.eeprom();
  for (int a = 0; a < 100; ++a) ASSERT_EQ(image[a], 0) << "address " << a;
  EXPECT_EQ(image[100], 0xFF);

  const ScopeRun next(dir, "next", "wait 2800ms\nshot load\nquit\n",
                      std::vector<uint8_t>(image.begin(), image.begin() + 100));
  ASSERT_EQ(next.result().status, 0) << next.result().err;
  EXPECT_FALSE(record_applied(next));
  EXPECT_TRUE(scenario::looks_like(next.rows("load", 20, 37), "load_not_correct_line"));
}

TEST(PreferencesGolden, AChecksumOffByOneIsRejectedAndNothingApplied) {
  TempDir dir;
  auto record = scenario::preferences_record(settings());
  const ScopeRun good(dir, "good", "wait 4s\n", record);
  ASSERT_EQ(good.result().status, 0) << good.result().err;
  EXPECT_TRUE(record_applied(good));

  for (const int error : {+1, -1}) {
    auto bad = record;
    bad[63] = static_cast<uint8_t>(bad[63] + error);
    const ScopeRun run(dir, "bad" + std::to_string(error + 1), "wait 2800ms\nshot load\nwait 2s\n",
                       bad);
    ASSERT_EQ(run.result().status, 0) << run.result().err;
    EXPECT_EQ(run.lines("eeprom", "R ").size(), 63u);
    EXPECT_FALSE(record_applied(run));
    EXPECT_TRUE(scenario::looks_like(run.rows("load", 0, 239), "load_not_correct"));
  }
}

TEST(PreferencesGolden, DownHeldAtTheEndOfThePromptSkipsTheLoad) {
  TempDir dir;
  const ScopeRun run(dir, "skip", "wait 500ms\npress down 1500ms\nshot skip\nwait 3s\n",
                     scenario::preferences_record(settings()));
  ASSERT_EQ(run.result().status, 0) << run.result().err;
  EXPECT_TRUE(run.lines("eeprom").empty());
  EXPECT_FALSE(record_applied(run));
  EXPECT_TRUE(scenario::looks_like(run.rows("skip", 0, 239), "load_skipped"));
}

// The run ends while the power-off save writes its bytes: the next start
// takes the old record whole, the new one whole, or rejects what it finds.
// The load is skipped, so the live settings are the built-in ones (V/div
// rows 11, time base 0) and the save replaces the whole record. The power key
// is held once the main loop runs (the splash screen's waits hold off the key
// scan).
TEST(Preferences, APowerCutDuringASaveLeavesAWholeRecordOrNone) {
  TempDir dir;
  const auto old_record = scenario::preferences_record(settings());
  const std::string skip_then_power_off =
      "wait 500ms\npress down 1500ms\nwait 2500ms\npower 1200ms\n";
  // From the end of the hold: the stored record is read back until about
  // 0.35 s, then the 64 bytes of the save follow until about 1.05 s.
  struct Cut {
    const char* after;
    const char* outcome;
  };
  const Cut cuts[] = {{"200ms", "old"}, {"700ms", "rejected"}, {"3s", "new"}};
  // The prompt's line on the next start: the prompt itself after a load,
  // the rejection over it otherwise.
  std::map<std::string, std::vector<uint32_t>> prompt_line;
  for (const Cut& c : cuts) {
    const std::string name = std::string("cut") + c.after, outcome = c.outcome;
    const ScopeRun cut_run(dir, name, skip_then_power_off + "wait " + c.after + "\nquit\n",
                           old_record);
    ASSERT_EQ(cut_run.result().status, 0) << cut_run.result().err;
    const auto image = cut_run.eeprom();
    const ScopeRun next(dir, name + "next", "wait 2800ms\nshot load\nquit\n",
                        std::vector<uint8_t>(image.begin(), image.begin() + 64));
    ASSERT_EQ(next.result().status, 0) << next.result().err;
    prompt_line[outcome] = next.rows("load", 20, 37).pixels;
    if (outcome == "old") {
      EXPECT_TRUE(std::equal(old_record.begin(), old_record.end(), image.begin()));
      EXPECT_EQ(loaded_decimation(next), "0x27");
    } else if (outcome == "rejected") {
      EXPECT_EQ(image[1], 0x00);
      EXPECT_EQ(loaded_decimation(next), "0x00");
      EXPECT_TRUE(scenario::looks_like(next.rows("load", 20, 37), "load_not_correct_line"));
    } else {
      EXPECT_EQ(cut_run.lines("power", "off").size(), 1u);
      EXPECT_EQ(image[1], 0x49);
      EXPECT_EQ(image[53], 11);
      EXPECT_EQ(image[55], 0);
      EXPECT_EQ(loaded_decimation(next), "0x00");
    }
  }
  EXPECT_EQ(prompt_line["new"], prompt_line["old"]);
  EXPECT_NE(prompt_line["new"], prompt_line["rejected"]);
}

// Without the EEPROM every byte of the load times out with its message; the
// bus errors behind them are shown once, by the main loop over the main screen
// (about 35 s in natively, 42 s on the flash image: the time-outs count
// polls), and after OK the scope goes on capturing.
TEST(PreferencesGolden, WithoutTheEepromTheLoadFailsVisiblyAndTheScopeStillStarts) {
  TempDir dir;
  const ScopeRun run(dir, "absent",
                     "eeprom absent\nwait 2100ms\nshot timeout\nwait 41900ms\nshot prompt\n"
                     "press ok 300ms\nwait 4s\n",
                     std::vector<uint8_t>{});
  ASSERT_EQ(run.result().status, 0) << run.result().err;
  EXPECT_TRUE(run.lines("eeprom").empty());
  EXPECT_TRUE(scenario::looks_like(run.rows("timeout", 178, 197), "absent_timeout_line"));
  EXPECT_TRUE(scenario::looks_like(run.rows("prompt", 0, 239), "absent_bus_error_prompt"));
  size_t captures = 0;
  for (const auto& t : run.lines("cpld", "start")) captures += t.us > 44.5e6;
  EXPECT_GT(captures, 10u);
}

}  // namespace
