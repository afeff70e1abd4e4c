// The preferences record through zelvik3-sim with an EEPROM image: saved at
// power-off and loaded by the next run, rejected when it is not correct,
// skipped on Down, safe against a power cut, and a scope without its EEPROM.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "prefs_record.h"
#include "scope_run.h"

namespace {

using scenario::ScopeRun;
using scenario::TempDir;
using scenario::key_presses;
using scenario::preferences_record;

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
      "wait 6309ms\npress right\nwait 300ms\npress down\nwait 1s\npower 1200ms\nwait 5s\n",
      std::vector<uint8_t>{});
  ASSERT_EQ(first.result().status, 0) << first.result().err;
  ASSERT_EQ(first.lines("power", "off").size(), 1u);
  // Saved, then the beep starts and, the key being let go during the save,
  // the supply drops at once.
  const double off = first.lines("power", "off")[0].us;
  EXPECT_GT(off, 9.1e6);
  const auto beeps = first.lines("beep");
  ASSERT_FALSE(beeps.empty());
  EXPECT_GT(beeps.back().us, first.lines("eeprom", "W ").back().us);
  const auto image = first.eeprom();
  EXPECT_TRUE(support::record_copy_valid(image, 0));
  EXPECT_EQ(image[53], 10);  // "20 V/Div"

  const ScopeRun second(dir, "second", "wait 3109ms\nquit\n",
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
  const ScopeRun run(dir, "save", "wait 6309ms\n" + quick_menu(4) + "wait 1500ms\nquit\n",
                     std::vector<uint8_t>{});
  ASSERT_EQ(run.result().status, 0) << run.result().err;
  const auto image = run.eeprom();
  // The built-in settings: zero offsets 80 in row 0, positions 155 and 65,
  // V/div rows 11, the fastest time base, the built-in trace colours (on no
  // strip column: 0xFF), label colours at 127, AC coupling.
  struct Byte {
    int address, value;
  };
  const Byte expected[] = {{0, 0xFF}, {1, 0x49},  {2, 80},    {3, 0},    {4, 0},    {26, 80},
                           {27, 0},   {50, 155},  {51, 65},   {52, 0},   {53, 11},  {54, 11},
                           {55, 0},   {56, 0xFF}, {57, 0xFF}, {58, 127}, {59, 127}, {60, 0},
                           {61, 1},   {62, 1},    {64, 0xFF}};
  for (const Byte& b : expected) EXPECT_EQ(image[b.address], b.value) << "address " << b.address;
  EXPECT_TRUE(support::record_copy_valid(image, 0));
  // Row 0's zero offset, 80, low byte first.
  EXPECT_EQ(run.lines("eeprom", "W 0x0002 0x50").size(), 1u);
  EXPECT_EQ(run.lines("eeprom", "W 0x0003 0x00").size(), 1u);
}

TEST(PreferencesGolden, AfterEraseEeTheNextStartReportsTheRecordNotCorrect) {
  TempDir dir;
  const ScopeRun erase(dir, "erase", "wait 5309ms\n" + quick_menu(2) + "wait 2500ms\nquit\n",
                       scenario::preferences_record(settings()));
  ASSERT_EQ(erase.result().status, 0) << erase.result().err;
  EXPECT_TRUE(record_applied(erase));
  const auto image = erase.eeprom();
  for (int a = 0; a < 100; ++a) ASSERT_EQ(image[a], 0) << "address " << a;
  EXPECT_EQ(image[100], 0xFF);

  const ScopeRun next(dir, "next", "wait 3109ms\nshot load\nquit\n",
                      std::vector<uint8_t>(image.begin(), image.begin() + 100));
  ASSERT_EQ(next.result().status, 0) << next.result().err;
  EXPECT_FALSE(record_applied(next));
  EXPECT_TRUE(scenario::looks_like(next.rows("load", 20, 37), "load_not_correct_line"));
}

TEST(PreferencesGolden, AChecksumOffByOneIsRejectedAndNothingApplied) {
  TempDir dir;
  auto record = scenario::preferences_record(settings());
  const ScopeRun good(dir, "good", "wait 4309ms\n", record);
  ASSERT_EQ(good.result().status, 0) << good.result().err;
  EXPECT_TRUE(record_applied(good));

  for (const int error : {+1, -1}) {
    auto bad = record;
    bad[63] = static_cast<uint8_t>(bad[63] + error);
    const ScopeRun run(dir, "bad" + std::to_string(error + 1), "wait 3109ms\nshot load\nwait 2s\n",
                       bad);
    ASSERT_EQ(run.result().status, 0) << run.result().err;
    // The record, then the second copy's control byte (blank: no copy).
    EXPECT_EQ(run.lines("eeprom", "R ").size(), 64u);
    EXPECT_FALSE(record_applied(run));
    EXPECT_TRUE(scenario::looks_like(run.rows("load", 0, 239), "load_not_correct"));
  }
}

TEST(PreferencesGolden, DownHeldAtTheEndOfThePromptSkipsTheLoad) {
  TempDir dir;
  const ScopeRun run(dir, "skip", "wait 809ms\npress down 1500ms\nshot skip\nwait 3s\n",
                     scenario::preferences_record(settings()));
  ASSERT_EQ(run.result().status, 0) << run.result().err;
  EXPECT_TRUE(run.lines("eeprom").empty());
  EXPECT_FALSE(record_applied(run));
  EXPECT_TRUE(scenario::looks_like(run.rows("skip", 0, 239), "load_skipped"));
}

// The supply is cut (`fault power-cut`) while the power-off save writes its
// bytes: the next start takes the old record or the new one, never neither.
// The load is skipped, so the live settings are the built-in ones (V/div
// rows 11, time base 0). The power key is held once the main loop runs (the
// splash screen's waits hold off the key scan). From the end of the hold:
// the stored record is read back until about 0.35 s, then the second copy is
// written until about 1.03 s and the first until about 1.7 s.
TEST(Preferences, APowerCutDuringASaveLeavesTheOldRecordOrTheNewOne) {
  TempDir dir;
  const auto old_record = scenario::preferences_record(settings());
  const std::string skip_then_power_off =
      "wait 809ms\npress down 1500ms\nwait 2500ms\npower 1200ms\n";
  struct Cut {
    const char* after;
    bool new_record;
  };
  const Cut cuts[] = {{"200ms", false}, {"700ms", false}, {"1003ms", false},
                      {"1300ms", true}, {"1698ms", true}, {"3s", true}};
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.after);
    const std::string name = std::string("cut") + c.after;
    const ScopeRun cut_run(dir, name,
                           skip_then_power_off + "wait " + c.after + "\nfault power-cut\nwait 1s\n",
                           old_record);
    ASSERT_EQ(cut_run.result().status, 0) << cut_run.result().err;
    // The last cut comes after the scope has switched itself off.
    EXPECT_EQ(cut_run.lines("power", "cut").size() + cut_run.lines("power", "off").size(), 1u);
    const auto image = cut_run.eeprom();
    const ScopeRun next(dir, name + "next", "wait 4309ms\nquit\n",
                        std::vector<uint8_t>(image.begin(), image.begin() + 128));
    ASSERT_EQ(next.result().status, 0) << next.result().err;
    // 0x27: the old record's time base; 0x00 the new one's (the built-in).
    EXPECT_EQ(loaded_decimation(next), c.new_record ? "0x00" : "0x27");
    EXPECT_EQ(next.lines("cpld", "W 12 ").empty(), false);
    // Channel A's V/div row: 5 (select code of "0.5 V/Div") or 11.
    EXPECT_NE(last_select_code_a(next, first_capture_after_load(next)), -1);
  }
}

// Whatever record with a right checksum the EEPROM holds, the scope reaches
// its main screen and keeps capturing: fields at and past their limits (zero
// rows 0 to 2 put the channel marker's corners below the screen), the
// all-zero record, and random records whose indexing fields are in range.
TEST(Preferences, AnyRecordReachesTheMainScreenAndKeepsCapturing) {
  TempDir dir;
  std::vector<std::pair<std::string, std::array<uint8_t, 61>>> records;
  records.push_back({"all zero", {}});
  for (const int pos : {0, 2, 255}) {
    auto d = settings();
    d[48] = d[49] = static_cast<uint8_t>(pos);
    records.push_back({"positions " + std::to_string(pos), d});
  }
  {
    auto d = settings();
    for (int i = 0; i < 48; ++i) d[i] = 0xFF;  // zero offsets 65535
    d[50] = 2, d[51] = d[52] = 11, d[53] = 20, d[54] = d[55] = d[56] = d[57] = 127;
    d[58] = 0xFF, d[59] = d[60] = 2;
    records.push_back({"every field at its limit", d});
    for (int i = 50; i <= 60; ++i) d[i] = 0xFF;  // past it: the record is refused
    records.push_back({"every field past its limit", d});
  }
  uint32_t seed = 12345;
  auto next_random = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int k = 0; k < 2; ++k) {
    std::array<uint8_t, 61> d;
    for (auto& b : d) b = static_cast<uint8_t>(next_random(256));
    const uint32_t limits[] = {3, 12, 12, 21, 128, 128, 128, 128};
    for (int i = 0; i < 8; ++i) d[50 + i] = static_cast<uint8_t>(next_random(limits[i]));
    d[59] = static_cast<uint8_t>(next_random(3)), d[60] = static_cast<uint8_t>(next_random(3));
    records.push_back({"random " + std::to_string(k), d});
  }
  for (const auto& [what, data] : records) {
    SCOPED_TRACE(what);
    const ScopeRun run(
        dir, "record",
        "signal a sine 1k 2\nwait 5809ms\nshot before\npress right\nwait 400ms\nshot after\n",
        scenario::preferences_record(data));
    ASSERT_EQ(run.result().status, 0) << run.result().err;
    EXPECT_TRUE(run.result().err.find("script ended") != std::string::npos) << run.result().err;
    // The main loop answers a key: Right moves the highlight along the
    // bottom row of buttons.
    EXPECT_NE(run.rows("before", 0, 12).pixels, run.rows("after", 0, 12).pixels);
    // With a channel on and a time base of 1 ms/Div or faster, the captures go on.
    if ((data[59] != 0 || data[60] != 0) && data[53] <= 11) {
      size_t late = 0;
      for (const auto& t : run.lines("cpld", "start")) late += t.us > 5.3e6;
      EXPECT_GT(late, 3u);
    }
  }
}

// Without the EEPROM every byte of the load times out with its message; the
// bus errors behind them are shown once, as soon as the load is over, on the
// start-up screen that is up (about 35 s in natively, 42 s on the flash
// image: the time-outs count polls), and after OK the scope starts and goes
// on capturing.
TEST(PreferencesGolden, WithoutTheEepromTheLoadFailsVisiblyAndTheScopeStillStarts) {
  TempDir dir;
  const ScopeRun run(dir, "absent",
                     "eeprom absent\nwait 2409ms\nshot timeout\nwait 41900ms\nshot prompt\n"
                     "press ok 300ms\nwait 4s\n",
                     std::vector<uint8_t>{});
  ASSERT_EQ(run.result().status, 0) << run.result().err;
  EXPECT_TRUE(run.lines("eeprom").empty());
  EXPECT_TRUE(scenario::looks_like(run.rows("timeout", 178, 197), "absent_timeout_line"));
  EXPECT_TRUE(scenario::looks_like(run.rows("prompt", 0, 239), "absent_bus_error_prompt"));
  size_t captures = 0;
  for (const auto& t : run.lines("cpld", "start")) captures += t.us > 44.8e6;
  EXPECT_GT(captures, 10u);
}

}  // namespace

namespace {

// Screen pixels that differ between a shot after keys (`a`) and one after a
// start (`b`), the frame-rate digits aside (x 320 to 399 of the top row of
// buttons). Two leftovers of the keys' drawing, not of the record, are let
// pass: a pixel of the highlight's red at a button's corner, and the top of
// a channel marker (left of the trace area) that the drawing after the keys
// covered with the background.
int differing_pixels(const golden::Image& a, const golden::Image& b, std::string& where) {
  if (a.width != b.width || a.height != b.height || a.pixels.empty()) return -1;
  const uint32_t red = scenario::shot_colour(0xF800), back = scenario::shot_colour(0x324B);
  int n = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const int row = a.height - 1 - y;
      if (row >= 222 && x >= 320) continue;
      const bool button_rows = row <= 17 || row >= 223;
      if (button_rows && a.at(x, y) == red && b.at(x, y) == back) continue;
      if (x < 10 && a.at(x, y) == back) continue;
      if (a.at(x, y) != b.at(x, y) && n++ < 12) {
        char text[64];
        std::snprintf(text, sizeof text, " (%d, %d) %08x/%08x", x, row, a.at(x, y), b.at(x, y));
        where += text;
      }
    }
  return n;
}

}  // namespace

// Whatever the keys set, a power-off and the next start give back the same
// screen and the same record: from a blank scope and from a stored one, over
// V/div, time base, coupling, interpolation, beep, the trace and label
// colours and the zero rows at both ends of what the offset keys reach. Each
// key sequence ends with the highlight back on MENU and every menu closed,
// as a start leaves them. The inputs carry no signal: the traces are flat at
// their zero rows.
TEST(Preferences, APowerCycleGivesBackTheSameScreenAndSettings) {
  struct Scene {
    const char* name;
    std::string keys;
    bool stored;
  };
  // Channel A's menu opens on "offset A" (OK on V/div A); Up three times is
  // "Color CH A", four "Text Color"; Up from the top wraps round to "offset
  // A" and Down from there closes the menu.
  const std::string colours_a = key_presses("right ok up*3 right*5 up left*9 up down left");
  const Scene scenes[] = {
      {"blank", "", false},
      {"blank_vdiv_sweep", key_presses("right down right down*2 right down*3 left*3"), false},
      {"blank_coupling", key_presses("right*8 down right up left*9"), false},
      {"blank_quick_menu", key_presses("up right up up up right down*4"), false},
      {"blank_colours", colours_a, false},
      {"blank_offsets",
       key_presses("right ok") + "press right 4000ms\nwait 300ms\n" +
           key_presses("down left right*2 ok") + "press left 4000ms\nwait 300ms\n" +
           key_presses("down left*2"),
       false},
      {"stored", "", true},
      {"stored_colours",
       colours_a + key_presses("right*2 ok up*3 left*4 up right*2 up down left*2"), true},
  };
  // A calibrated record: zero offsets off the built-in ones, zero rows at
  // both ends of the keys' reach, colour and label columns, DC on B.
  std::array<uint8_t, 61> stored = settings();
  for (int i = 0; i < 24; i += 2) stored[i] = static_cast<uint8_t>(90 + i), stored[i + 1] = 1;
  stored[48] = 20, stored[49] = 219;
  stored[54] = 40, stored[55] = 100, stored[56] = 60, stored[57] = 3, stored[60] = 2;
  for (const Scene& s : scenes) {
    SCOPED_TRACE(s.name);
    TempDir dir;
    const auto image0 = s.stored ? preferences_record(stored) : std::vector<uint8_t>{};
    const ScopeRun first(
        dir, "first",
        "wait 6309ms\n" + s.keys + "wait 1200ms\nshot screen\npower 1500ms\nwait 5s\n", image0);
    ASSERT_EQ(first.result().status, 0) << first.result().err;
    ASSERT_EQ(first.lines("power", "off").size(), 1u);
    const auto saved = first.eeprom();
    const ScopeRun second(dir, "second",
                          "wait 6309ms\nwait 1200ms\nshot screen\npower 1500ms\nwait 5s\n",
                          std::vector<uint8_t>(saved.begin(), saved.begin() + 128));
    ASSERT_EQ(second.result().status, 0) << second.result().err;
    std::string where;
    EXPECT_EQ(differing_pixels(first.rows("screen", 0, 239), second.rows("screen", 0, 239), where),
              0)
        << where;
    const auto resaved = second.eeprom();
    for (int a = 1; a < 128; ++a) EXPECT_EQ(resaved[a], saved[a]) << "address " << a;
  }
}
