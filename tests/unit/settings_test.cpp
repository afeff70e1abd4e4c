// The preferences record in the EEPROM: its layout, the load with its skip
// and its rejections, the power-off save, the erase, and power cuts in the
// middle of a save.
#include <array>
#include <cstring>
#include <functional>
#include <optional>

#include "ChannelsMenu.h"
#include "Processing_and_output.h"
#include "Quick_Menu.h"
#include "Settings.h"
#include "User_Interface.h"
#include "colors_5-6-5.h"
#include "eeprom_WR_RD.h"
#include "gInterface_MENU.h"
#include "main.h"
#include "i2c_transactions.h"
#include "prefs_record.h"
#include "start_up.h"
#include "startup_fixture.h"
#include "stm32f10x_it.h"
#include "systick.h"

namespace {

// Every setting the record keeps.
struct Prefs {
  std::array<uint16_t, 12> zero_a{}, zero_b{};
  uint8_t pos_a = 0, pos_b = 0, interp = 0, div_a = 0, div_b = 0, sweep = 0;
  uint8_t color_a = 0, color_b = 0, text_a = 0, text_b = 0, beep = 0, indx_a = 0, indx_b = 0;
  bool operator==(const Prefs&) const = default;
};

void set_live(const Prefs& p) {
  std::copy(p.zero_a.begin(), p.zero_a.end(), INFO_A.Zero_PWM_values);
  std::copy(p.zero_b.begin(), p.zero_b.end(), INFO_B.Zero_PWM_values);
  INFO_A.Position = p.pos_a;
  INFO_B.Position = p.pos_b;
  InterpolationMODE = p.interp;
  INFO_A.Div = p.div_a;
  INFO_B.Div = p.div_b;
  sweep_indx = p.sweep;
  indxColorA = p.color_a;
  indxColorB = p.color_b;
  indxTextColorA = p.text_a;
  indxTextColorB = p.text_b;
  BeepEnable = p.beep;
  gChannel_A.INDX = p.indx_a;
  gChannel_B.INDX = p.indx_b;
}

Prefs live() {
  Prefs p;
  std::copy(INFO_A.Zero_PWM_values, INFO_A.Zero_PWM_values + 12, p.zero_a.begin());
  std::copy(INFO_B.Zero_PWM_values, INFO_B.Zero_PWM_values + 12, p.zero_b.begin());
  p.pos_a = INFO_A.Position, p.pos_b = INFO_B.Position, p.interp = InterpolationMODE;
  p.div_a = INFO_A.Div, p.div_b = INFO_B.Div, p.sweep = sweep_indx;
  p.color_a = indxColorA, p.color_b = indxColorB, p.text_a = indxTextColorA,
  p.text_b = indxTextColorB;
  p.beep = BeepEnable, p.indx_a = gChannel_A.INDX, p.indx_b = gChannel_B.INDX;
  return p;
}

// The record as the EEPROM holds it (16-bit values low byte first).
using Record = std::array<uint8_t, support::kRecordSize>;
Record record(const Prefs& p, int checksum_error = 0) {
  Record r{};
  r[0] = 0xFF;
  for (int i = 0; i < 12; ++i) {
    r[2 + 2 * i] = p.zero_a[i] & 0xFF, r[3 + 2 * i] = p.zero_a[i] >> 8;
    r[26 + 2 * i] = p.zero_b[i] & 0xFF, r[27 + 2 * i] = p.zero_b[i] >> 8;
  }
  const uint8_t fields[] = {p.pos_a,   p.pos_b,  p.interp, p.div_a, p.div_b,  p.sweep, p.color_a,
                            p.color_b, p.text_a, p.text_b, p.beep,  p.indx_a, p.indx_b};
  std::memcpy(&r[50], fields, sizeof fields);
  support::seal_record(r.data());
  r[support::kChecksumAt] = static_cast<uint8_t>(r[support::kChecksumAt] + checksum_error);
  return r;
}

// The copy of the record at `base` (0, or the second copy at 64) when its
// control byte and checksum over base + 1 to base + 62 are right.
std::optional<Prefs> readable(const std::array<uint8_t, 4096>& all, int base = 0) {
  if (!support::record_copy_valid(all, base)) return std::nullopt;
  const uint8_t* mem = all.data() + base;
  Prefs p;
  for (int i = 0; i < 12; ++i) {
    p.zero_a[i] = static_cast<uint16_t>(mem[2 + 2 * i] | mem[3 + 2 * i] << 8);
    p.zero_b[i] = static_cast<uint16_t>(mem[26 + 2 * i] | mem[27 + 2 * i] << 8);
  }
  uint8_t* f[] = {&p.pos_a,   &p.pos_b,  &p.interp, &p.div_a, &p.div_b,  &p.sweep, &p.color_a,
                  &p.color_b, &p.text_a, &p.text_b, &p.beep,  &p.indx_a, &p.indx_b};
  for (int k = 0; k < 13; ++k) *f[k] = mem[50 + k];
  return p;
}

void store(board::ScopeBoard& b, const Record& r, int base = 0) {
  std::copy(r.begin(), r.end(), b.eeprom().contents().begin() + base);
}

Prefs sample_prefs() {
  Prefs p;
  p.zero_a[0] = 0x0140, p.zero_a[7] = 0x01F4, p.zero_a[11] = 0x03FF;
  p.zero_b[0] = 0x0201, p.zero_b[11] = 0x0123;
  p.pos_a = 155, p.pos_b = 100, p.interp = 1, p.div_a = 7, p.div_b = 3, p.sweep = 11;
  p.color_a = 127, p.color_b = 5, p.text_a = 126, p.text_b = 0, p.beep = 1, p.indx_a = 2,
  p.indx_b = 1;
  return p;
}

class SettingsTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    NVIC_DisableIRQ(I2C1_ER_IRQn);
    board_.i2c1().attach(spy_);
  }
  auto& mem() { return board_.eeprom().contents(); }
  // (address, value) of every byte write, in bus order.
  std::vector<std::pair<int, int>> writes() const {
    std::vector<std::pair<int, int>> w;
    const auto& e = spy_.events;
    for (size_t i = 0; i + 5 < e.size(); ++i)
      if (e[i].kind == 'S' && e[i + 1].byte == 0xA0 && e[i + 4].kind == 'W' && e[i + 5].kind == 'P')
        w.emplace_back(e[i + 2].byte << 8 | e[i + 3].byte, e[i + 4].byte);
    return w;
  }
  // The load as it runs at start-up; the screen half-way through its result.
  board::Framebuffer load() {
    board::Framebuffer result;
    board_.clock().schedule_in(board::ms(2000), [&] { result = screen(); });
    LoadPreference();
    __disable_irq();
    return result;
  }
  // The load alone, as a run begins.
  static void start() {
    LoadPreference();
    __disable_irq();
  }
  BusSpy spy_{board_};
};

TEST_F(SettingsTest, SaveWritesEveryFieldAtItsAddressLittleEndian) {
  set_live(sample_prefs());
  SavePreference();
  struct Byte {
    int address, value;
  };
  const Byte expected[] = {{0, 0xFF},  {1, 0x49},  {2, 0x40},  {3, 0x01},  {16, 0xF4}, {17, 0x01},
                           {24, 0xFF}, {25, 0x03}, {26, 0x01}, {27, 0x02}, {28, 0x00}, {48, 0x23},
                           {49, 0x01}, {50, 155},  {51, 100},  {52, 1},    {53, 7},    {54, 3},
                           {55, 11},   {56, 127},  {57, 5},    {58, 126},  {59, 0},    {60, 1},
                           {61, 2},    {62, 1},    {63, 0xC3}, {64, 0xFF}};
  for (const Byte& b : expected) EXPECT_EQ(mem()[b.address], b.value) << "address " << b.address;
  EXPECT_EQ(err_I2C_flag, 0);
}

TEST_F(SettingsTest, AllZeroStateGivesTheControlByteAsItsChecksum) {
  set_live(Prefs{});
  SavePreference();
  EXPECT_EQ(mem()[1], 0x49);
  for (int a = 2; a <= 62; ++a) EXPECT_EQ(mem()[a], 0) << "address " << a;
  EXPECT_EQ(mem()[63], 0x49);
}

// Each copy has its control byte cleared first (unless it already holds no
// record) and written last, after the checksum; the copy that holds the good
// record is written second: the one at 64 first over a whole record at 0,
// the one at 0 first over anything else. A copy whose bytes the save has
// just read gets only the bytes that differ.
TEST_F(SettingsTest, SaveOrderKeepsAWholeCopyUntilTheLastByte) {
  struct Case {
    const char* what;
    std::optional<Record> stored;
    int first, second;
    bool clear_first, clear_second;
  };
  const Case cases[] = {{"blank", std::nullopt, 0, 64, false, false},
                        {"whole", record(sample_prefs()), 64, 0, true, true}};
  for (const Case& c : cases) {
    mem().fill(0xFF);
    if (c.stored) store(board_, *c.stored);
    const auto before = mem();
    start();
    set_live(Prefs{});
    spy_.events.clear();
    SavePreference();
    const auto w = writes();
    ASSERT_FALSE(w.empty()) << c.what;
    size_t k = 0;
    for (const auto& [base, cleared] :
         {std::pair{c.first, c.clear_first}, {c.second, c.clear_second}}) {
      std::vector<std::pair<int, int>> expected;
      if (cleared) expected.emplace_back(base + 1, 0x00);
      const auto now = record(Prefs{});
      for (int a = 2; a <= 63; ++a)
        if (base == 64 || before[base + a] != now[a]) expected.emplace_back(base + a, now[a]);
      expected.emplace_back(base + 1, 0x49);
      ASSERT_LE(k + expected.size(), w.size()) << c.what;
      EXPECT_EQ(std::vector(w.begin() + k, w.begin() + k + expected.size()), expected) << c.what;
      k += expected.size();
      EXPECT_EQ(readable(mem(), base), Prefs{}) << c.what;
    }
    EXPECT_EQ(k, w.size()) << c.what;
  }
}

TEST_F(SettingsTest, SaveShowsItsResultForASecond) {
  set_live(Prefs{});
  board::Framebuffer shown;
  // One byte read and 128 written, about 10.6 ms each, then the text for
  // 1000 ms.
  board_.clock().schedule_in(board::ms(2000), [&] { shown = screen(); });
  SavePreference();
  EXPECT_EQ(count(screen(), 0xFFFF, 20, 180, 300, 197), 0);
  EXPECT_TRUE(shows_text(shown, 20, 180, "Preference SUCCESSFUL Saved", 0xFFFF));
}

TEST_F(SettingsTest, LoadAppliesAWholeRecord) {
  store(board_, record(sample_prefs()));
  set_live(Prefs{});
  load();
  EXPECT_EQ(live(), sample_prefs());
  EXPECT_EQ(TIM3->CCR4, 0x01F4u);  // channel A row 7
  EXPECT_EQ(TIM3->CCR3, 0x0000u);  // channel B row 3
  EXPECT_EQ(pnt_gOSC_MODE->oscSweep, 3999u);
  EXPECT_EQ(board_.cpld().reg(hw::cpld::kDecimation0), 0x9F);
  EXPECT_EQ(board_.cpld().reg(hw::cpld::kDecimation0 + 1), 0x0F);
  EXPECT_STREQ(btnVDIV_A.Text, "2.0 V/Div");
  EXPECT_STREQ(btnVDIV_B.Text, "0.1 V/Div");
  EXPECT_STREQ(btnSWEEP.Text, "1ms/Div");
  EXPECT_STREQ(BeepEN.Text, "Beep ON");
  EXPECT_STREQ(Interpolation.Text, "int LIN");
  EXPECT_STREQ(btnCHA_AC_DC.Text, "DC ");
  EXPECT_STREQ(btnCHB_AC_DC.Text, "AC ");
  EXPECT_EQ(INFO_A.Color, M256_Colors[254]);
  EXPECT_EQ(btnVDIV_A.Color, M256_Colors[254]);
  EXPECT_EQ(btnCHB_AC_DC.Color, M256_Colors[10]);
  EXPECT_EQ(btnCHA_AC_DC.Active_FontColor, grayScalle[252]);
  EXPECT_EQ(btnVDIV_B.Active_FontColor, grayScalle[0]);
  EXPECT_EQ(InterpolationMODEfunc, InterpolationLINEAR);
  EXPECT_EQ(INFO_A.visDATA[0], 120);
  EXPECT_EQ(INFO_B.visDATA[799], 120);
}

TEST_F(SettingsTest, AKeyHeldAtTheEndOfTheLoadDoesNotMoveTheCoupling) {
  store(board_, record(sample_prefs()));
  ButtonsBits = 23;  // Up, as the key scan left it
  load();
  EXPECT_EQ(gChannel_A.INDX, 2);
  EXPECT_EQ(gChannel_B.INDX, 1);
  EXPECT_EQ(ButtonsBits, 23);
}

// A record that fails a check is ignored as a whole: the checksum off by one
// either way, the control byte.
TEST_F(SettingsTest, LoadRejectsABadRecordAndKeepsTheSettings) {
  struct Case {
    const char* what;
    int address, value, checksum_error;
  };
  const Case cases[] = {
      {"checksum + 1", 0, 0, +1}, {"checksum - 1", 0, 0, -1}, {"control byte", 1, 0x48, 0}};
  Prefs current = sample_prefs();
  current.div_a = 2, current.sweep = 4;
  for (const Case& c : cases) {
    Prefs p = sample_prefs();
    auto r = record(p, c.checksum_error);
    if (c.address != 0) r[c.address] = static_cast<uint8_t>(c.value);
    store(board_, r);
    set_live(current);
    const board::Framebuffer shown = load();
    EXPECT_EQ(live(), current) << c.what;
    EXPECT_TRUE(shows_text(shown, 20, 20, "Saved Data in EEPROM is NOT Correct!", 0xF100))
        << c.what;
  }
}

// Field by field: one past its range keeps the setting it would replace and
// every other field of the record is taken; at its limit a field is taken.
// A colour byte past 127 is no column: the built-in colours, the byte kept.
TEST_F(SettingsTest, LoadJudgesEachFieldOnItsOwn) {
  struct Case {
    const char* what;
    int address, value;
    uint8_t Prefs::*field;
    int loaded;  // -1: the current setting stays
  };
  const Case cases[] = {{"interpolation 2", 52, 2, &Prefs::interp, 2},
                        {"interpolation 3", 52, 3, &Prefs::interp, -1},
                        {"V/div A 11", 53, 11, &Prefs::div_a, 11},
                        {"V/div A 12", 53, 12, &Prefs::div_a, -1},
                        {"V/div B 255", 54, 255, &Prefs::div_b, -1},
                        {"time base 20", 55, 20, &Prefs::sweep, 20},
                        {"time base 21", 55, 21, &Prefs::sweep, -1},
                        {"colour A 128", 56, 128, &Prefs::color_a, 128},
                        {"colour B 255", 57, 255, &Prefs::color_b, 255},
                        {"text colour A 127", 58, 127, &Prefs::text_a, 127},
                        {"text colour A 128", 58, 128, &Prefs::text_a, -1},
                        {"text colour B 200", 59, 200, &Prefs::text_b, -1},
                        {"beep 1", 60, 1, &Prefs::beep, 1},
                        {"beep 2", 60, 2, &Prefs::beep, 0},
                        {"beep 255", 60, 255, &Prefs::beep, 0},
                        {"coupling A 2", 61, 2, &Prefs::indx_a, 2},
                        {"coupling A 3", 61, 3, &Prefs::indx_a, -1},
                        {"coupling B 9", 62, 9, &Prefs::indx_b, -1}};
  Prefs current = sample_prefs();
  current.div_a = 2, current.div_b = 9, current.sweep = 4, current.interp = 0, current.text_a = 3;
  current.text_b = 90, current.indx_a = 0, current.indx_b = 2;
  for (const Case& c : cases) {
    Prefs stored = sample_prefs();
    stored.*c.field = static_cast<uint8_t>(c.value);
    store(board_, record(stored));
    set_live(current);
    const board::Framebuffer shown = load();
    Prefs expected = stored;
    expected.*c.field = static_cast<uint8_t>(c.loaded < 0 ? current.*c.field : c.loaded);
    EXPECT_EQ(live(), expected) << c.what;
    EXPECT_FALSE(shows_text(shown, 20, 20, "Saved Data in EEPROM is NOT Correct!", 0xF100))
        << c.what;
    EXPECT_STREQ(BeepEN.Text, BeepEnable == 1 ? "Beep ON" : "Beep OFF") << c.what;
    if (c.field == &Prefs::color_a) {
      EXPECT_EQ(INFO_A.Color, kBuiltInColors[0].trace);
      EXPECT_EQ(btnVDIV_A.Color, kBuiltInColors[0].buttons);
      EXPECT_EQ(btnCHA_AC_DC.Color, kBuiltInColors[0].buttons);
      EXPECT_EQ(INFO_B.Color, M256_Colors[10]);
    }
    if (c.field == &Prefs::color_b) EXPECT_EQ(btnCHB_AC_DC.Color, kBuiltInColors[1].buttons);
  }
}

// A zero row off the rows the offset keys reach (20 to 219 with the initial
// limits) comes to the nearest of them; a zero offset past TIM3's 1023 to 1023.
TEST_F(SettingsTest, LoadBringsZeroRowsAndOffsetsIntoTheirRange) {
  struct Case {
    uint8_t stored, loaded;
  };
  const Case rows[] = {{0, 20},    {19, 20},   {20, 20},   {24, 24},
                       {214, 214}, {219, 219}, {220, 219}, {255, 219}};
  for (const Case& c : rows) {
    Prefs p = sample_prefs();
    p.pos_a = p.pos_b = c.stored;
    p.zero_a[7] = 1024, p.zero_b[3] = 0xFFFF, p.zero_b[4] = 1023;
    store(board_, record(p));
    load();
    EXPECT_EQ(INFO_A.Position, c.loaded) << int{c.stored};
    EXPECT_EQ(INFO_B.Position, c.loaded) << int{c.stored};
    EXPECT_EQ(INFO_A.Zero_PWM_values[7], 1023);
    EXPECT_EQ(INFO_B.Zero_PWM_values[3], 1023);
    EXPECT_EQ(INFO_B.Zero_PWM_values[4], 1023);
    EXPECT_EQ(TIM3->CCR4, 1023u);  // channel A row 7
  }
}

// Random records with a right checksum, their indexing fields mostly in
// range: whatever the load takes leaves every setting usable (zero rows on
// the rows the keys reach, offsets TIM3 can hold), and the channel markers
// then draw at once, on the panel.
TEST_F(SettingsTest, AnyRecordWithARightChecksumLoadsUsableSettings) {
  board_.set_access_cycles(64);  // shorter I2C polling; the bus timing is the model's
  uint32_t seed = 2024;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  int applied = 0;
  for (int k = 0; k < 150; ++k) {
    Record r{};
    for (auto& b : r) b = static_cast<uint8_t>(next(256));
    const uint32_t limits[] = {3, 12, 12, 21, 128, 128, 128, 128, 256, 3, 3};
    for (int i = 0; i < 11; ++i)
      if (next(8) != 0) r[52 + i] = static_cast<uint8_t>(next(limits[i]));
    support::seal_record(r.data());
    store(board_, r);
    Prefs none = sample_prefs();  // usable settings, in no record here
    none.pos_a = 77;
    set_live(none);
    load();
    applied += live() != none;
    SCOPED_TRACE(k);
    for (const CH_INFO* info : {&INFO_A, &INFO_B}) {
      EXPECT_GE(info->Position, 20);
      EXPECT_LE(info->Position, 219);
      EXPECT_LE(info->Div, 11);
      for (const uint16_t z : info->Zero_PWM_values) EXPECT_LE(z, 1023);
    }
    EXPECT_LE(sweep_indx, 20);
    EXPECT_LE(InterpolationMODE, 2);
    const uint64_t accesses = board_.accesses(), dropped = board_.lcd().dropped();
    Draw_CH_Cursors();
    EXPECT_LT(board_.accesses() - accesses, 20000u);
    EXPECT_EQ(board_.lcd().dropped(), dropped);
  }
  EXPECT_GT(applied, 20);
}

// A first copy the load refuses gives way to the second; a whole first copy
// is taken whatever the second holds; neither whole: not correct.
TEST_F(SettingsTest, LoadTakesTheSecondCopyWhenTheFirstIsRefused) {
  Prefs other = sample_prefs();
  other.div_a = 2, other.sweep = 9, other.pos_b = 180;
  auto control_cleared = record(sample_prefs());
  control_cleared[1] = 0x00;
  auto checksum_off = record(sample_prefs(), 1);
  auto erased = Record{};
  struct Case {
    const char* what;
    Record first, second;
    std::optional<Prefs> loaded;
  };
  const Case cases[] = {{"first cleared", control_cleared, record(other), other},
                        {"first checksum off", checksum_off, record(other), other},
                        {"first whole", record(sample_prefs()), record(other), sample_prefs()},
                        {"neither", control_cleared, checksum_off, std::nullopt},
                        {"both erased", erased, erased, std::nullopt}};
  Prefs none{};
  none.pos_a = 77, none.pos_b = 77;
  for (const Case& c : cases) {
    store(board_, c.first);
    store(board_, c.second, 64);
    set_live(none);
    load();  // its last text stays until the main screen is drawn
    EXPECT_EQ(live(), c.loaded.value_or(none)) << c.what;
    EXPECT_EQ(shows_text(screen(), 20, 20, "Saved Data in EEPROM is NOT Correct!", 0xF100),
              !c.loaded.has_value())
        << c.what;
  }
}

TEST_F(SettingsTest, DownHeldAtTheEndOfThePromptSkipsTheLoad) {
  store(board_, record(sample_prefs()));
  set_live(Prefs{});
  // As at start-up: the self-test's capture has let the key scan in, and the
  // bus-error interrupt is on (the key scan then runs as a delay ends).
  NVIC_EnableIRQ(TIM2_IRQn);
  NVIC_EnableIRQ(I2C1_ER_IRQn);
  board_.cpld().set_keys(27);
  board::Framebuffer shown;
  board_.clock().schedule_in(board::ms(1150), [&] { shown = screen(); });
  LoadPreference();
  EXPECT_TRUE(spy_.events.empty()) << spy_.log();
  EXPECT_EQ(live(), Prefs{});
  EXPECT_TRUE(shows_text(shown, 20, 20, "Load Preference SKIPED", 0xF100));
}

TEST_F(SettingsTest, DownReleasedBeforeTheEndOfThePromptLoads) {
  store(board_, record(sample_prefs()));
  set_live(Prefs{});
  NVIC_EnableIRQ(TIM2_IRQn);
  NVIC_EnableIRQ(I2C1_ER_IRQn);
  board_.cpld().set_keys(27);
  board_.clock().schedule_in(board::ms(600), [&] { board_.cpld().set_keys(0x1F); });
  LoadPreference();
  EXPECT_EQ(live(), sample_prefs());
}

// Both copies go: the second one's control byte lies at 65.
TEST_F(SettingsTest, EraseClearsTheFirstHundredBytesOnOkOnly) {
  store(board_, record(sample_prefs()));
  store(board_, record(sample_prefs()), 64);
  ButtonsBits = 29;
  Perform_Erase_EEPROM();
  Save_pref();
  EXPECT_TRUE(spy_.events.empty());
  ButtonsBits = 15;
  board::Framebuffer shown;
  board_.clock().schedule_in(board::ms(1500), [&] { shown = screen(); });
  Perform_Erase_EEPROM();
  for (int a = 0; a < 100; ++a) ASSERT_EQ(mem()[a], 0) << "address " << a;
  for (int a = 100; a < 128; ++a) ASSERT_EQ(mem()[a], record(sample_prefs())[a - 64]) << a;
  EXPECT_TRUE(shows_text(shown, 20, 180, "SUCCESSFUL Erased", 0xFFFF));

  ButtonsBits = 0x1F;
  set_live(Prefs{});
  EXPECT_TRUE(shows_text(load(), 20, 20, "Saved Data in EEPROM is NOT Correct!", 0xF100));
  EXPECT_EQ(live(), Prefs{});
}

// After the start's load the power-off save reads nothing. The copy at 64,
// which the load did not need, is written first and whole; the one at 0 gets
// only the bytes that changed; each between its control byte cleared and
// set. Every setting is saved, also over a record whose checksum byte is 0
// (which once took only the menu fields). Once both copies are known a save
// writes only what changed: nothing when nothing did.
TEST_F(SettingsTest, PowerOffSaveWritesOnlyTheBytesThatChanged) {
  Prefs zero_sum{};
  zero_sum.pos_a = 0xB7;  // 0x49 + 0xB7 = 0x100
  ASSERT_EQ(record(zero_sum)[63], 0x00);
  for (const Prefs& stored : {zero_sum, sample_prefs()}) {
    store(board_, record(stored));
    store(board_, record(stored), 64);
    start();
    Prefs now = stored;
    now.pos_a = 60, now.div_a = 9, now.sweep = 3, now.color_b = 40, now.beep = 1;
    now.zero_b[5] = 0x0123;
    set_live(now);
    spy_.events.clear();
    Auto_Save_an_Exit();
    EXPECT_EQ(spy_.log().find("A1"), std::string::npos) << "a read in " << spy_.log();
    const auto old_record = record(stored), new_record = record(now);
    std::vector<std::pair<int, int>> expected;
    for (const int base : {64, 0}) {
      expected.emplace_back(base + 1, 0x00);
      for (int a = 2; a <= 63; ++a)
        if (base == 64 || old_record[a] != new_record[a])
          expected.emplace_back(base + a, new_record[a]);
      expected.emplace_back(base + 1, 0x49);
    }
    EXPECT_EQ(writes(), expected);
    EXPECT_LE(expected.size(), 64u + 10u);
    EXPECT_EQ(readable(mem()), now);
    EXPECT_EQ(readable(mem(), 64), now);
    EXPECT_TRUE(shows_text(screen(), leftLimit + 5, upperLimit - 24, "Preference SUCCESSFUL Saved",
                           0xFFFF));
    // Nothing changed since: nothing to write; one change: four bytes a copy.
    spy_.events.clear();
    Auto_Save_an_Exit();
    EXPECT_TRUE(spy_.events.empty()) << spy_.log();
    now.div_b = 4;
    set_live(now);
    Auto_Save_an_Exit();
    const int sum = record(now)[63];
    EXPECT_EQ(
        writes(),
        (std::vector<std::pair<int, int>>{
            {65, 0}, {118, 4}, {127, sum}, {65, 0x49}, {1, 0}, {54, 4}, {63, sum}, {1, 0x49}}));
    EXPECT_EQ(readable(mem()), now);
    EXPECT_EQ(readable(mem(), 64), now);
  }
}

TEST_F(SettingsTest, PowerOffSaveSavesEverythingOverAnyOtherRecord) {
  Prefs zero_sum{};
  zero_sum.pos_a = 0xB7;
  struct Case {
    const char* what;
    Record stored;
  };
  auto wrong_checksum = record(zero_sum);
  wrong_checksum[63] = 0x10;  // bytes 1 to 62 still sum to 0
  const Case cases[] = {{"erased", {}},
                        {"checksum not 0", record(sample_prefs())},
                        {"checksum byte wrong", wrong_checksum}};
  for (const Case& c : cases) {
    store(board_, c.stored);
    start();
    set_live(sample_prefs());
    spy_.events.clear();
    Auto_Save_an_Exit();
    EXPECT_EQ(readable(mem()), sample_prefs()) << c.what;
    EXPECT_EQ(readable(mem(), 64), sample_prefs()) << c.what;
  }
}

// Without the EEPROM every byte fails and counts; the result says so in red.
// The saves look at the stored control byte first and stop when it fails
// twice; the power-off save leaves its result on the screen for the switch-off.
TEST_F(SettingsTest, WithoutTheEepromSaveAndEraseReportTheirError) {
  board_.eeprom().set_present(false);
  struct Case {
    void (*action)();
    int failures;
    const char* text;
    uint16_t x, y;
  };
  const Case cases[] = {
      {Save_pref, 2, "ERROR when save Preference", 20, 180},
      {Perform_Erase_EEPROM, 100, "ERROR when Erased", 20, 180},
      {Auto_Save_an_Exit, 2, "ERROR when save Preference", static_cast<uint16_t>(leftLimit + 5),
       static_cast<uint16_t>(upperLimit - 24)}};
  // The last two pictures with red at the messages' place: the result, shown
  // for a second after the 500 ms of each byte's own message (the last one
  // may have caught its erasing).
  board::Framebuffer last_red, before_last_red;
  const Case* now_running = nullptr;
  std::function<void()> look = [&] {
    const board::Framebuffer now = screen();
    const Case& c = *now_running;
    if (count(now, 0xF800, c.x, c.y, 300, c.y + 17) > 0) before_last_red = last_red, last_red = now;
    board_.clock().schedule_in(board::ms(100), look);
  };
  board_.clock().schedule_in(board::ms(100), look);
  ButtonsBits = 15;
  for (const Case& c : cases) {
    now_running = &c;
    c.action();
    if (c.x != 20) last_red = before_last_red = screen();
    EXPECT_EQ(err_I2C_flag, c.failures) << c.text;
    EXPECT_TRUE(shows_text(last_red, c.x, c.y, c.text, 0xF800) ||
                shows_text(before_last_red, c.x, c.y, c.text, 0xF800))
        << c.text;
  }
}

TEST_F(SettingsTest, CheckSumAddsModulo256) {
  uint8_t bytes[] = {0x80, 0x90, 0x71, 0x05};
  EXPECT_EQ(CheckSum(bytes, 4), 0x86);
  EXPECT_EQ(CheckSum(bytes, 0), 0x00);
}

// Power cut in the middle of a save, through the power supply model: for a
// cut in every write cycle (the EEPROM loses that cycle's bytes) and between
// every two transactions, the next start loads the old record or the new
// one, never neither. The new settings differ from the old by +1 at 53, -1 at
// 54 and +2 at 55: after 54 the data bytes sum as before, so a checksum check
// alone would take a half-written record.
class PowerCutTest : public SettingsTest {
 protected:
  void cut_everywhere(const std::array<uint8_t, 4096>& before, const Prefs& old_prefs,
                      const Prefs& new_prefs, void (*save)()) {
    int cuts = 0, old_loaded = 0, new_loaded = 0;
    for (int n = 1;; ++n) {
      for (const double after_stop_ms : {1.0, 7.0}) {
        SCOPED_TRACE(testing::Message() << "cut " << after_stop_ms << " ms after STOP " << n);
        // A run of its own: the start's load, then the new settings.
        glue::reset_firmware_state();
        board::ScopeBoard b;
        glue::attach(b);
        bring_up(b);
        b.eeprom().contents() = before;
        ButtonsBits = 0x1F;
        LoadPreference();
        __disable_irq();
        set_live(new_prefs);
        int stops = 0;
        bool cut = false;
        // Counts the write transactions only: a cut during a read leaves the
        // EEPROM as a cut before it does.
        support::I2cTransactions cutter([&](bool reading) {
          if (!reading && ++stops == n)
            b.clock().schedule_in(board::ms(after_stop_ms), [&] {
              cut = true;
              b.power().cut();
            });
        });
        b.i2c1().attach(cutter);
        try {
          save();
        } catch (const PowerOff&) {
        }
        ASSERT_TRUE(b.complaints().empty()) << b.complaints().front();
        if (!cut) {
          glue::attach(board_);
          EXPECT_GT(cuts, 10);
          EXPECT_GT(old_loaded, 0);
          EXPECT_GT(new_loaded, 0);
          return;
        }
        ++cuts;
        const std::optional<Prefs> loaded = start_with(b.eeprom().contents());
        ASSERT_TRUE(loaded) << "the next start found no record";
        if (*loaded == old_prefs) {
          ++old_loaded;
        } else {
          ++new_loaded;
          ASSERT_EQ(*loaded, new_prefs);
        }
      }
    }
  }

  // The load of the next start on a fresh board with `image`; what it
  // applied, or nothing when it found no record.
  static std::optional<Prefs> start_with(const std::array<uint8_t, 4096>& image) {
    board::ScopeBoard next;
    glue::attach(next);
    bring_up(next);
    next.eeprom().contents() = image;
    Prefs none{};
    none.pos_a = 77, none.div_a = 1, none.sweep = 19;  // in neither record
    set_live(none);
    ButtonsBits = 0x1F;
    LoadPreference();
    __disable_irq();
    EXPECT_TRUE(next.complaints().empty()) << next.complaints().front();
    const Prefs p = live();
    if (p == none) return std::nullopt;
    return p;
  }

  static std::array<uint8_t, 4096> image(std::optional<Record> first,
                                         std::optional<Record> second) {
    std::array<uint8_t, 4096> m;
    m.fill(0xFF);
    if (first) std::copy(first->begin(), first->end(), m.begin());
    if (second) std::copy(second->begin(), second->end(), m.begin() + 64);
    return m;
  }

  // The EEPROM's time is the bus's, not the CPU's: a slower access only
  // shortens the polling of each I2C step, and the sweep runs many saves.
  static void bring_up(board::ScopeBoard& b) {
    b.set_access_cycles(64);
    b.set_end_handler([](int, const std::string&) { throw PowerOff{}; });
    support::start_up_to_the_load(b);
  }

};

// Over a record of an earlier firmware (nothing at 64), and over a first
// copy a cut has left behind with the good record in the second.
TEST_F(PowerCutTest, FullSaveLeavesTheOldRecordOrTheNewOne) {
  Prefs old_prefs = sample_prefs();
  old_prefs.div_a = 5, old_prefs.div_b = 5, old_prefs.sweep = 5;
  Prefs new_prefs = old_prefs;
  new_prefs.div_a = 6, new_prefs.div_b = 4, new_prefs.sweep = 7;
  new_prefs.zero_a[3] = 0x0155;
  auto broken = record(new_prefs);
  broken[1] = 0x00;
  for (const auto& before :
       {image(record(old_prefs), std::nullopt), image(broken, record(old_prefs))})
    cut_everywhere(before, old_prefs, new_prefs, SavePreference);
}

// The power-off save's update of the menu fields of a record whose checksum
// is 0 (over any other record it saves in full, as above).
TEST_F(PowerCutTest, PowerOffSaveLeavesTheOldRecordOrTheNewOne) {
  Prefs zero_sum{};
  zero_sum.pos_a = 68, zero_sum.pos_b = 100;  // with the fields below, 1 to 62 sum to 0
  zero_sum.div_a = 5, zero_sum.div_b = 5, zero_sum.sweep = 5;
  ASSERT_EQ(record(zero_sum)[63], 0x00);
  Prefs new_prefs = zero_sum;
  new_prefs.div_a = 6, new_prefs.div_b = 4, new_prefs.sweep = 7;
  cut_everywhere(image(record(zero_sum), std::nullopt), zero_sum, new_prefs, Auto_Save_an_Exit);
}

// The range the load accepts for each one-byte field at 50 to 62: its lowest
// and highest value kept byte for byte (a colour byte past 127 is kept too:
// the built-in colours).
struct FieldRange {
  int address, low, high;
};
constexpr FieldRange kFieldRanges[] = {
    {50, 20, 219}, {51, 20, 219}, {52, 0, 2},   {53, 0, 11}, {54, 0, 11}, {55, 0, 20}, {56, 0, 255},
    {57, 0, 255},  {58, 0, 127},  {59, 0, 127}, {60, 0, 1},  {61, 0, 2},  {62, 0, 2}};

// Records with each field at, below and past its limits and random ones, all
// with a right checksum: after a start and a power-off every field the load
// accepts is stored as it was, byte for byte, above all the zero offsets;
// the others hold a value the load accepts.
TEST_F(SettingsTest, EveryValidFieldSurvivesAStartAndAPowerOff) {
  board_.set_access_cycles(64);  // shorter I2C polling; the bus timing is the model's
  std::vector<Record> records;
  for (const FieldRange& f : kFieldRanges)
    for (const int v : {f.low - 1, f.low, f.low + 1, f.high - 1, f.high, f.high + 1, 255}) {
      if (v < 0 || v > 255) continue;
      auto r = record(sample_prefs());
      r[f.address] = static_cast<uint8_t>(v);
      records.push_back(r);
    }
  uint32_t seed = 77;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<uint8_t>(seed >> 24);
  };
  for (int k = 0; k < 60; ++k) {
    Record r{};
    for (auto& b : r) b = next();
    for (int i = 1; i < 48; i += 2) r[2 + i] &= 0x03;  // zero offsets mostly within 0-1023
    if (k % 4 == 0) r[3] = 0xFF, r[27] = 0x04;         // and some past it
    records.push_back(r);
  }
  for (auto& r : records) support::seal_record(r.data());
  for (const auto& r : records) {
    mem().fill(0xFF);
    store(board_, r);
    start();
    Auto_Save_an_Exit();
    ASSERT_TRUE(readable(mem())) << "no record after the save";
    ASSERT_EQ(std::vector(mem().begin() + 1, mem().begin() + 64),
              std::vector(mem().begin() + 65, mem().begin() + 128));
    std::string seen;
    for (int a = 2; a < 50; a += 2) {
      const int stored = r[a] | r[a + 1] << 8, now = mem()[a] | mem()[a + 1] << 8;
      EXPECT_EQ(now, stored > 1023 ? 1023 : stored) << "zero offset at " << a;
    }
    for (const FieldRange& f : kFieldRanges) {
      const int stored = r[f.address], now = mem()[f.address];
      if (stored >= f.low && stored <= f.high)
        EXPECT_EQ(now, stored) << "address " << f.address;
      else
        EXPECT_TRUE(now >= f.low && now <= f.high) << "address " << f.address << ": " << now;
    }
  }
}

// The EEPROM away for 0.35 or 0.6 s at moments across the start's load and
// across the power-off save that follows: the load still takes the stored
// record (a failed byte is read again), and the next start finds the old
// record or the new one, never the built-in settings.
TEST_F(PowerCutTest, AGlitchInTheLoadOrTheSaveNeverCostsTheRecord) {
  Prefs old_prefs = sample_prefs();
  Prefs new_prefs = old_prefs;
  new_prefs.div_a = 2, new_prefs.sweep = 9, new_prefs.pos_b = 219, new_prefs.color_a = 70;
  int failed_bytes = 0, new_loaded = 0;
  for (const bool in_save : {false, true})
    for (const int away_ms : {350, 600})
      for (int at_ms = in_save ? 0 : 950; at_ms < (in_save ? 800 : 1750); at_ms += 50) {
        SCOPED_TRACE(testing::Message() << (in_save ? "save" : "load") << ", away " << away_ms
                                        << " ms from " << at_ms << " ms");
        glue::reset_firmware_state();
        board::ScopeBoard b;
        glue::attach(b);
        bring_up(b);
        b.eeprom().contents() = image(record(old_prefs), record(old_prefs));
        auto glitch = [&] {
          b.clock().schedule_in(board::ms(at_ms), [&] { b.eeprom().set_present(false); });
          b.clock().schedule_in(board::ms(at_ms + away_ms), [&] { b.eeprom().set_present(true); });
        };
        if (!in_save) glitch();
        ButtonsBits = 0x1F;
        LoadPreference();
        __disable_irq();
        failed_bytes += err_I2C_flag;
        ASSERT_EQ(live(), old_prefs);
        set_live(new_prefs);
        if (in_save) glitch();
        Auto_Save_an_Exit();
        failed_bytes += err_I2C_flag;
        b.eeprom().set_present(true);
        ASSERT_TRUE(b.complaints().empty()) << b.complaints().front();
        const std::optional<Prefs> loaded = start_with(b.eeprom().contents());
        ASSERT_TRUE(loaded) << "the next start found no record";
        if (*loaded != old_prefs) {
          ASSERT_EQ(*loaded, new_prefs);
          ++new_loaded;
        }
      }
  glue::attach(board_);
  EXPECT_GT(failed_bytes, 20);  // the glitches met the transfers
  EXPECT_GT(new_loaded, 0);
}

// A stored calibration is not given up for the built-in zero offsets: not
// when the load was skipped (the other settings are then the run's own),
// not when the chip did not answer the load (nothing is written over the
// record then). After an erase the built-in ones are saved.
TEST_F(PowerCutTest, BuiltInZeroOffsetsReplaceAStoredCalibrationOnlyAfterAnErase) {
  Prefs stored = sample_prefs();
  for (int i = 0; i < 12; ++i)
    stored.zero_a[i] = static_cast<uint16_t>(300 + i),
    stored.zero_b[i] = static_cast<uint16_t>(400 + i);
  struct Case {
    const char* what;
    bool skip, away, erase;
    bool stored_kept;  // else the run's settings with the stored offsets
  };
  const Case cases[] = {{"load skipped", true, false, false, false},
                        {"chip away during the load", false, true, false, true},
                        {"erased", true, false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    glue::reset_firmware_state();
    board::ScopeBoard b;
    glue::attach(b);
    bring_up(b);
    b.eeprom().contents() = image(record(stored), record(stored));
    EPM570_Signals_Init();
    NVIC_EnableIRQ(TIM2_IRQn);  // the key scan sees Down at the end of the prompt
    if (c.skip) b.cpld().set_keys(27);
    if (c.away) {
      b.clock().schedule_in(board::ms(1000), [&] { b.eeprom().set_present(false); });
      b.clock().schedule_in(board::ms(9000), [&] { b.eeprom().set_present(true); });
    }
    LoadPreference();
    __disable_irq();
    NVIC_DisableIRQ(TIM2_IRQn);
    b.cpld().set_keys(0x1F);
    const Prefs run = live();  // built in, but for the zero offsets
    ASSERT_NE(run.div_a, stored.div_a);
    if (c.away) delay_ms(8000);  // the chip back
    if (c.erase) {
      ButtonsBits = 15;
      Perform_Erase_EEPROM();
    }
    Auto_Save_an_Exit();
    Prefs expected = run;
    if (!c.erase) expected.zero_a = stored.zero_a, expected.zero_b = stored.zero_b;
    EXPECT_EQ(readable(b.eeprom().contents()), c.stored_kept ? stored : expected);
    EXPECT_EQ(readable(b.eeprom().contents(), 64), c.stored_kept ? stored : expected);
  }
  glue::attach(board_);
}

// The power key held through a "Save All" or an "Erase EE", its switch-off
// asked for at moments across the writes and the result's second: the
// series stops there, and the power-off's own save then leaves both copies
// with the live settings. (A stopped series once passed for a finished one:
// the copies counted as written and the power-off saved nothing.)
TEST_F(PowerCutTest, ASwitchOffDuringASaveAllOrAnEraseSavesTheLiveSettings) {
  const Prefs old_prefs = sample_prefs();
  Prefs new_prefs = old_prefs;
  new_prefs.div_a = 2, new_prefs.sweep = 9, new_prefs.pos_b = 60, new_prefs.color_a = 70;
  const struct {
    const char* what;
    void (*action)();
  } actions[] = {{"save all", SavePreference}, {"erase", Perform_Erase_EEPROM}};
  int stopped = 0;
  for (const auto& act : actions)
    for (int held_before_ms = 0; held_before_ms <= 800; held_before_ms += 50) {
      SCOPED_TRACE(testing::Message() << act.what << ", key held " << held_before_ms << " ms before");
      glue::reset_firmware_state();
      board::ScopeBoard b;
      glue::attach(b);
      bring_up(b);
      b.eeprom().contents() = image(record(old_prefs), record(old_prefs));
      ButtonsBits = 0x1F;
      LoadPreference();
      __disable_irq();
      set_live(new_prefs);
      b.power().set_key(true);
      b.clock().schedule_in(board::ms(1100), [&] { b.power().set_key(false); });
      if (held_before_ms > 0) delay_ms(static_cast<uint16_t>(held_before_ms));
      ButtonsBits = 15;
      err_I2C_flag = 0;
      act.action();
      stopped += err_I2C_flag != 0;
      EXPECT_THROW(Serve_Interrupt_Requests(), PowerOff);
      ASSERT_TRUE(b.complaints().empty()) << b.complaints().front();
      EXPECT_EQ(readable(b.eeprom().contents()), new_prefs);
      EXPECT_EQ(readable(b.eeprom().contents(), 64), new_prefs);
    }
  glue::attach(board_);
  EXPECT_GT(stopped, 10);  // the switch-off met the writes
}

}  // namespace
