// The quick menu and the channel menus through zelvik3-sim, from power-on with
// a stored preferences record: one run each, several checks per run. The
// handlers' corner cases are covered at the bus (quick_menu_test,
// channel_trim_test, channels_menu_test); here each behaviour gets one check
// of what reaches the CPLD and the screen.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "golden.h"
#include "prefs_record.h"
#include "scope_run.h"
#include "sim_process.h"

namespace {

constexpr unsigned kUp = 0x17, kRight = 0x1d, kNone = 0x1f;  // key codes on the board

// The preferences record (addresses 0-63 of the EEPROM) for both runs; the
// load needs no prompt answer and skips the one-second error text of a blank
// EEPROM, so the main loop runs by 5 s.
struct Preferences {
  std::array<uint16_t, 12> zero_a{}, zero_b{};
  uint8_t position_a = 155, position_b = 65, interpolation = 0, div_a = 11, div_b = 11,
          sweep_indx = 0, color_a = 0, color_b = 60, text_a = 127, text_b = 127, beep = 0,
          input_a = 2, input_b = 2;

  std::vector<uint8_t> record() const {
    std::vector<uint8_t> r(64, 0xFF);
    std::vector<uint8_t> data;
    for (const auto* table : {&zero_a, &zero_b})
      for (uint16_t v : *table) {
        data.push_back(static_cast<uint8_t>(v));
        data.push_back(static_cast<uint8_t>(v >> 8));
      }
    for (uint8_t b : {position_a, position_b, interpolation, div_a, div_b, sweep_indx, color_a,
                      color_b, text_a, text_b, beep, input_a, input_b})
      data.push_back(b);
    for (size_t i = 0; i < data.size(); ++i) r[support::kSettingsAt + i] = data[i];
    support::seal_record(r.data());
    return r;
  }
};

// A script of key events; each key is held 150 ms and released for as long,
// so the key scan (a tick every 139 ms) sees every press and every release.
// key() returns the event's number among the presses of the run.
class Script {
 public:
  explicit Script(const std::string& start) : text_(start) {}
  int key(const std::string& name) {
    text_ += "press " + name + "\nwait 150ms\n";
    return presses_++;
  }
  void keys(const std::string& name, int n) {
    for (int i = 0; i < n; ++i) key(name);
  }
  int hold(const std::string& name, const std::string& time) {
    text_ += "press " + name + " " + time + "\nwait 150ms\n";
    return presses_++;
  }
  void shot(const std::string& name) { text_ += "shot " + name + "\n"; }
  const std::string& text() const { return text_; }
  int presses() const { return presses_; }

 private:
  std::string text_;
  int presses_ = 0;
};

struct Write {
  double us;
  unsigned reg, value;
};

// One run of the simulator and what it left: shots, the CPLD writes and the
// key presses of the trace (the LCD's lines, most of it, are skipped).
class MenuRun {
 public:
  MenuRun(const Script& script, const Preferences& prefs) {
    const std::string eeprom = dir_.file("eeprom.bin");
    std::vector<uint8_t> image(4096, 0xFF);
    const auto rec = prefs.record();
    std::copy(rec.begin(), rec.end(), image.begin());
    std::ofstream(eeprom, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    sim_ = scenario::run_sim(
        {"--headless", "--shots", dir_.path().string(), "--eeprom", eeprom, "--trace",
         dir_.file("trace.txt"), "--script", dir_.write("script.txt", script.text())},
        "", {}, std::chrono::seconds(600));
    std::ifstream in(dir_.file("trace.txt"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      double us;
      std::string device, op;
      if (!(words >> us >> device >> op)) continue;
      if (device == "keys") {
        const unsigned code = std::stoul(op, nullptr, 16);
        if (code != kNone) presses_.push_back({us, 0, code});
      } else if (device == "cpld" && op == "W") {
        Write w{us, 0, 0};
        if (words >> w.reg >> std::hex >> w.value) writes_.push_back(w);
      }
    }
    std::filesystem::remove(dir_.file("trace.txt"));
  }

  const scenario::SimRun& sim() const { return sim_; }
  size_t presses() const { return presses_.size(); }
  unsigned key_code(int press) const { return presses_.at(press).value; }

  // Writes of register `reg` from press `press` until the next press (or the
  // end of the run).
  std::vector<unsigned> after(int press, unsigned reg) const {
    const double from = presses_.at(press).us;
    const double to =
        press + 1 < static_cast<int>(presses_.size()) ? presses_[press + 1].us : 1e300;
    std::vector<unsigned> out;
    for (const Write& w : writes_)
      if (w.reg == reg && w.us >= from && w.us < to) out.push_back(w.value);
    return out;
  }
  // The last write of `reg` before press `press`.
  unsigned before(int press, unsigned reg) const {
    unsigned v = 0x100;
    for (const Write& w : writes_)
      if (w.reg == reg && w.us < presses_.at(press).us) v = w.value;
    return v;
  }

  golden::Image shot(const std::string& name) const {
    golden::Image img;
    EXPECT_EQ(golden::read_png(dir_.file(name + ".png"), img), "") << name;
    return img;
  }

 private:
  scenario::TempDir dir_;
  scenario::SimRun sim_;
  std::vector<Write> presses_;  // value: the key code
  std::vector<Write> writes_;
};

// Shot pixel at screen (x, y), row 0 at the bottom, as 0xRRGGBBAA.
uint32_t At(const golden::Image& img, int x, int y) {
  return img.pixels.empty() ? 0 : img.at(x, 239 - y);
}

// Pixels of the rectangle (screen coordinates) in which two shots differ.
int Differing(const golden::Image& a, const golden::Image& b, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) n += At(a, x, y) != At(b, x, y);
  return n;
}

// The rows of column x in `color`.
std::vector<int> RowsIn(const golden::Image& img, int x, uint32_t color, int y0, int y1) {
  std::vector<int> rows;
  for (int y = y0; y <= y1; ++y)
    if (At(img, x, y) == color) rows.push_back(y);
  return rows;
}

// Each capture writes register 12 twice, setting and clearing bit 6; any
// other write of it (the backlight's) repeats the previous bit 6.
int OtherRegister12Writes(unsigned previous, const std::vector<unsigned>& writes) {
  int n = 0;
  for (unsigned v : writes) {
    n += ((v ^ previous) & 0x40) == 0;
    previous = v;
  }
  return n;
}

bool AllBit7(const std::vector<unsigned>& writes, unsigned bit) {
  for (unsigned v : writes)
    if ((v & 0x80) != bit) return false;
  return !writes.empty();
}

constexpr int kInterpolation[4] = {15, 22, 99, 37};  // the quick menu's bottom button

// Quick menu: the backlight keys that change nothing send nothing, and the
// interpolation's refusals at 250ns/Div (the fastest row) and at 125ns/Div
// (magnified), with " MIN_MAX" at 500ns/Div. Starts at "int LIN" and
// 250ns/Div from the record, 10 V/Div on both channels at their true zeros.
TEST(QuickMenuScenarioGolden, BacklightAndInterpolationRefusals) {
  Preferences p;
  p.interpolation = 1;
  p.div_a = p.div_b = 9;
  p.zero_a[9] = 381;  // the board's hidden true zeros of row 9
  p.zero_b[9] = 386;
  Script s("signal a sine 400k 30\nsignal b square 190k 20\nbattery 2000\nwait 5417ms\n");
  const int open = s.key("up");  // on "int LIN"
  const int fastest = s.key("right");
  s.shot("fastest");
  s.key("up");  // "B.L. MAX"
  const int light_max = s.key("right");
  const int light_dim = s.key("left");
  const int light_min = s.key("left");
  s.keys("down", 2);  // past the bottom button: the main menu
  s.keys("right", 3);
  const int magnify = s.key("up");  // 125ns/Div
  s.keys("left", 3);
  s.key("up");
  const int magnified = s.key("right");
  s.shot("magnified");
  s.key("down");
  s.keys("right", 3);
  s.key("down");                     // 250ns/Div
  const int slower = s.key("down");  // 500ns/Div
  s.keys("left", 3);
  s.key("up");
  const int minmax = s.key("right");
  s.shot("minmax");
  const MenuRun r(s, p);
  ASSERT_EQ(r.sim().status, 0) << r.sim().err;
  ASSERT_EQ(r.presses(), static_cast<size_t>(s.presses()));
  EXPECT_EQ(r.key_code(open), kUp);
  EXPECT_EQ(r.key_code(magnify), kUp);

  // Backlight: full is bit 7 of register 12.
  EXPECT_EQ(OtherRegister12Writes(r.before(light_max, 12), r.after(light_max, 12)), 0);
  EXPECT_TRUE(AllBit7(r.after(light_max, 12), 0x80));
  // The captures of the pass that takes the key may come first.
  auto dim = r.after(light_dim, 12);
  EXPECT_EQ(OtherRegister12Writes(r.before(light_dim, 12), dim), 1);
  while (!dim.empty() && (dim.front() & 0x80) != 0) dim.erase(dim.begin());
  EXPECT_GT(dim.size(), 4u);
  EXPECT_TRUE(AllBit7(dim, 0x00));
  EXPECT_EQ(OtherRegister12Writes(r.before(light_min, 12), r.after(light_min, 12)), 0);
  EXPECT_TRUE(AllBit7(r.after(light_min, 12), 0x00));

  // The time base really was magnified (decimation 0, one point more) and
  // then 500ns/Div (decimation 1).
  EXPECT_EQ(r.after(magnify, 0), std::vector<unsigned>{0x00});
  EXPECT_EQ(r.after(magnify, 5), std::vector<unsigned>{0x85});
  EXPECT_EQ(r.after(slower, 0), std::vector<unsigned>{0x01});

  // A refused Right sends no point count (registers 5-7) and keeps "int LIN".
  EXPECT_TRUE(r.after(fastest, 5).empty());
  EXPECT_TRUE(r.after(magnified, 5).empty());
  EXPECT_EQ(r.after(minmax, 5).size(), 1u);
  const auto [x0, y0, x1, y1] = kInterpolation;
  const auto lin = r.shot("fastest"), min_max = r.shot("minmax");
  EXPECT_EQ(Differing(lin, r.shot("magnified"), x0, y0, x1, y1), 0);
  EXPECT_GT(Differing(lin, min_max, x0, y0, x1, y1), 0);

  // Below the top row, whose frame rate follows the code's speed.
  golden::Image below_top_row{400, 223, {}};
  for (int y = 222; y >= 0; --y)
    for (int x = 0; x < 400; ++x) below_top_row.pixels.push_back(At(min_max, x, y));
  const auto cropped = golden::output_path("quick_menu_min_max");
  ASSERT_EQ(golden::write_png(cropped, below_top_row), "");
  EXPECT_TRUE(scenario::matches_golden(cropped, "quick_menu_min_max"));
}

// Channel A's menu: the zero trim at the compare limit, the trace colour, the
// offset held, then channel B's strip under the trigger information line.
//
// Channel A, DC coupled at 50 V/Div (row 11, hidden true zero 329), sees
// 247.7 V: 247.7 / 2 + (329 - c) / 4 steps, -49.4 at compare value 1022 and
// -49.65 at 1023, so with its zero row at 180 the trace lies on row 131 at
// 1022 and on row 130 at 1023.
TEST(ChannelMenuScenario, TrimColourOffsetAndStrips) {
  Preferences p;
  p.zero_a[11] = 1022;
  p.position_a = 180;
  p.input_b = 0;  // channel B off
  Script s("signal a dc 0 0 247.7\nbattery 2000\nwait 5417ms\n");
  s.key("right");
  s.key("ok");  // channel A's menu, on "offset A"
  s.shot("at1022");
  s.key("up");  // "correction"
  s.key("right");
  s.shot("at1023");
  s.key("right");  // refused
  s.shot("still1023");
  s.key("left");
  s.shot("back1022");
  s.keys("up", 2);  // "Color CH A"
  s.shot("strip");
  const int colour = s.key("right");
  s.shot("colour");
  s.keys("up", 2);  // "Text Color", then round to "offset A"
  const int offset = s.hold("right", "3200ms");
  s.key("down");  // closes the menu
  s.keys("right", 4);
  s.key("up");  // the trigger menu, on its bottom button
  s.keys("up", 5);
  s.key("ok");  // "show Info"
  s.key("up");
  s.key("down");  // closes it
  s.keys("left", 3);
  s.key("ok");  // channel B's menu
  s.keys("up", 3);
  s.shot("strip_info");
  const MenuRun r(s, p);
  ASSERT_EQ(r.sim().status, 0) << r.sim().err;
  ASSERT_EQ(r.presses(), static_cast<size_t>(s.presses()));
  EXPECT_EQ(r.key_code(colour), kRight);
  EXPECT_EQ(r.key_code(offset), kRight);

  // Zero trim: 1022 to 1023, refused there, back to 1022.
  const uint32_t trace_a =
      scenario::shot_colour(0xF801);  // M256_Colors[0]: column 0, from the record
  for (const auto& [shot, row] : {std::pair{"at1022", 131}, std::pair{"at1023", 130},
                                  std::pair{"still1023", 130}, std::pair{"back1022", 131}})
    EXPECT_EQ(RowsIn(r.shot(shot), 200, trace_a, 20, 220), std::vector<int>{row}) << shot;

  // The strip without the information line: 128 columns from x 269, rows
  // 202-217 (upperLimit - 24 up), no marker until a Right.
  const auto strip = r.shot("strip");
  const uint32_t column1 = scenario::shot_colour(0xF860);  // M256_Colors[2]
  for (int y = 202; y <= 217; ++y) {
    ASSERT_EQ(At(strip, 269, y), trace_a) << y;
    ASSERT_EQ(At(strip, 270, y), column1) << y;
    ASSERT_EQ(At(strip, 396, y), At(strip, 396, 202)) << y;
  }
  EXPECT_NE(At(strip, 270, 201), column1);
  EXPECT_NE(At(strip, 270, 218), column1);

  // Right takes column 1's colour: the marker column turns black, the trace,
  // both channel A buttons (bottom row of the body, the button's Color) and
  // the channel marker's tip (row Position + 1) take the colour.
  const auto after = r.shot("colour");
  EXPECT_EQ(At(after, 270, 210), scenario::shot_colour(0x0000));
  EXPECT_EQ(RowsIn(after, 200, column1, 20, 220), std::vector<int>{131});
  EXPECT_EQ(RowsIn(after, 200, trace_a, 20, 220), std::vector<int>{});
  EXPECT_EQ(At(after, 42, 1), column1);    // "50 V/Div" of channel A
  EXPECT_EQ(At(after, 44, 225), column1);  // its coupling button
  EXPECT_EQ(At(after, 2, 181), column1);   // marker
  EXPECT_NE(At(after, 117, 1), column1);   // channel B's V/div stays

  // Offset held: a level byte (register 4, 128 plus the trigger cursor's
  // height above the zero row) per repeat. From 180 ten steps of 1, then 5 a
  // step up to 215, just above upperLimit - 12; from there a repeat brings it
  // back to 214, the next moves it 5 up again, and so on.
  // The zero row of each write follows from the level at 214, the 16th.
  const std::vector<unsigned> levels = r.after(offset, 4);
  const std::vector<int> first = {181, 182, 183, 184, 185, 186, 187, 188,
                                  189, 190, 195, 200, 205, 210, 215, 214};
  ASSERT_GE(levels.size(), first.size() + 2);
  std::vector<int> rows;
  for (unsigned v : levels)
    rows.push_back(214 + static_cast<int>(levels[15]) - static_cast<int>(v));
  EXPECT_EQ(std::vector<int>(rows.begin(), rows.begin() + first.size()), first);
  for (size_t i = first.size(); i < rows.size(); ++i)
    EXPECT_EQ(rows[i], (i - first.size()) % 2 ? 214 : 219) << i;

  // Channel B's strip under the information line: rows 182-197
  // (upperLimit - 44 up); "Auto Corr" on the way removed channel A's grey
  // strip, which closing the menu had left.
  const auto info = r.shot("strip_info");
  for (int y = 182; y <= 197; ++y) ASSERT_EQ(At(info, 269, y), trace_a) << y;
  EXPECT_NE(At(info, 269, 181), trace_a);
  EXPECT_NE(At(info, 269, 198), trace_a);
  EXPECT_EQ(RowsIn(info, 300, scenario::shot_colour(0xFFFF), 201, 218), std::vector<int>{});
}

}  // namespace
