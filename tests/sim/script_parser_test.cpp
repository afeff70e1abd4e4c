// The script language, in-process: each good line's meaning, each class of
// bad line with its line number, and the value words.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "demo_script.h"
#include "script.h"
#include "script_values.h"

namespace {

using sim::parse_script;

// A canonical rendering, so each table row states the meaning literally.
std::string render(const sim::Action& a) {
  // One overload for each kind of action. std::visit must be able to call the visitor with
  // whatever the variant can hold, so a new kind of command without an overload here does not
  // compile.
  struct V {
    std::string operator()(const sim::WaitCmd& w) const {
      return "wait " + std::to_string(w.duration);
    }
    std::string operator()(const sim::PressCmd& p) const {
      return std::string("press ") + sim::key_name(p.key) + " " + std::to_string(p.duration);
    }
    std::string operator()(const sim::PowerCmd& p) const {
      return "power " + std::to_string(p.duration);
    }
    std::string operator()(const sim::ShotCmd& s) const { return "shot " + s.name; }
    std::string operator()(const sim::SignalCmd& s) const {
      // The wave's enum value is the index into this list, so the order here has to follow the
      // enum's. A wave added there needs a name here too, or the lookup runs past the end.
      static const char* waves[] = {"sine", "square", "triangle", "dc", "noise"};
      char buf[96];
      // %g drops trailing zeros and turns to an exponent from a million up, which is why the table
      // expects "1000" for 1k but "1e+06" for 1M, and "0.25" for 250mV.
      std::snprintf(buf, sizeof buf, "signal %c %s %g %g %g",
                    s.channel == sim::Channel::A ? 'a' : 'b', waves[static_cast<int>(s.wave)],
                    s.freq_hz, s.vpp, s.offset);
      return buf;
    }
    std::string operator()(const sim::DigitalCounterCmd& d) const {
      char buf[48];
      std::snprintf(buf, sizeof buf, "counter %g", d.freq_hz);
      return buf;
    }
    std::string operator()(const sim::DigitalConstCmd& d) const {
      return "const " + std::to_string(d.value);
    }
    std::string operator()(const sim::BatteryCmd& b) const {
      return "battery " + std::to_string(b.raw);
    }
    std::string operator()(const sim::EepromCmd& e) const {
      return e.present ? "eeprom present" : "eeprom absent";
    }
    std::string operator()(const sim::SendCmd& s) const {
      std::string t = "send";
      char buf[8];
      for (uint8_t b : s.bytes) {
        // Two digits for each byte keep the leading zero, so the byte 1 reads "01". A space, two
        // digits and the end mark take 4 of the 8 characters.
        std::snprintf(buf, sizeof buf, " %02x", b);
        t += buf;
      }
      return t;
    }
    std::string operator()(const sim::FaultCmd& f) const { return "fault " + f.name; }
    std::string operator()(const sim::QuitCmd&) const { return "quit"; }
    std::string operator()(const sim::WaitUntilCmd& u) const {
      char buf[128];
      using K = sim::WaitUntilCmd::Kind;
      // Each kind prints just the fields that matter to it. The last branch takes whatever is left
      // as a trace wait, so a new kind needs its own branch before that one.
      if (u.kind == K::MainScreen)
        std::snprintf(buf, sizeof buf, "until main-screen");
      else if (u.kind == K::Screen)
        std::snprintf(buf, sizeof buf, "until screen %d %d %d %d %s", u.x, u.y, u.w, u.h,
                      u.shot.c_str());
      else if (u.kind == K::Pixel)
        std::snprintf(buf, sizeof buf, "until pixel %d %d %s%04x", u.x, u.y,
                      u.other_colour ? "not " : "", u.rgb565);
      else if (u.kind == K::Cpld)
        std::snprintf(buf, sizeof buf, "until cpld %d %02x/%02x", u.reg, u.value, u.mask);
      else
        std::snprintf(buf, sizeof buf, "until trace %s [%s]", u.device.c_str(), u.text.c_str());
      // The timeout is added for each kind in one place. A row without "within" shows the default,
      // 18000000000 units, which is 10 s.
      return std::string(buf) + " within " + std::to_string(u.timeout);
    }
  };
  return std::visit(V{}, a);
}

struct GoodLine {
  const char* text;
  const char* meaning;
};

// Each row is a script of one line, and its meaning is compared as text with what `render` gives.
// A few rows show more than a plain reading: "7f0102" is three bytes in one word, "cpld 0 5"
// without a mask gets ff, and the two spaces in "W  0x0002" become one. Colours are cut to 5, 6
// and 5 bits: 0408f8 keeps red 0, green 2 and blue 31, so 2 * 32 + 31 = 0x005f.
TEST(ScriptParser, EveryCommandMeansWhatItSays) {
  // Board time: 1.8e9 units per second, 1800 per microsecond.
  const GoodLine rows[] = {
      {"wait 100us", "wait 180000"},
      {"wait 20ms", "wait 36000000"},
      {"wait 1.5s", "wait 2700000000"},
      {"wait 0s", "wait 0"},
      {"press ok", "press ok 270000000"},  // 150 ms by default
      {"press up 20ms", "press up 36000000"},
      {"press down 1s", "press down 1800000000"},
      {"press left 300ms", "press left 540000000"},
      {"press right 2.25s", "press right 4050000000"},
      {"power 3s", "power 5400000000"},
      {"shot main_screen-1.v2", "shot main_screen-1.v2"},
      {"signal a sine 1k 3", "signal a sine 1000 3 0"},
      {"signal b square 2.5k 2 -0.5", "signal b square 2500 2 -0.5"},
      {"signal a triangle 1M 0.2 250mV", "signal a triangle 1e+06 0.2 0.25"},
      {"signal b dc 0 0 1.5", "signal b dc 0 0 1.5"},
      {"signal a noise 0 0.1", "signal a noise 0 0.1 0"},
      {"signal b sine 50Hz 1V +2V", "signal b sine 50 1 2"},
      {"digital counter 10k", "counter 10000"},
      {"digital const 0xA5", "const 165"},
      {"digital const 0b00001111", "const 15"},
      {"digital const 255", "const 255"},
      {"battery 0", "battery 0"},
      {"battery 4095", "battery 4095"},
      {"eeprom present", "eeprom present"},
      {"eeprom absent", "eeprom absent"},
      {"send 5B 50 01 00", "send 5b 50 01 00"},
      {"send 0x5b 7f0102", "send 5b 7f 01 02"},
      {"fault cpld-done", "fault cpld-done"},
      {"quit", "quit"},
      {"wait-until screen 0 0 400 240 main", "until screen 0 0 400 240 main within 18000000000"},
      {"wait-until screen 399 239 1 1 a within 2s", "until screen 399 239 1 1 a within 3600000000"},
      {"wait-until main-screen", "until main-screen within 18000000000"},
      {"wait-until main-screen within 30s", "until main-screen within 54000000000"},
      {"wait-until pixel 10 20 ff0000", "until pixel 10 20 f800 within 18000000000"},
      {"wait-until pixel 0 0 0408f8 within 1ms", "until pixel 0 0 005f within 1800000"},
      {"wait-until pixel 5 6 not ff0000", "until pixel 5 6 not f800 within 18000000000"},
      {"wait-until cpld 12 0x40 0x40", "until cpld 12 40/40 within 18000000000"},
      {"wait-until cpld 0 5 within 100ms", "until cpld 0 05/ff within 180000000"},
      {"wait-until trace power off", "until trace power [off] within 18000000000"},
      {"wait-until trace eeprom W  0x0002 within 2s",
       "until trace eeprom [W 0x0002] within 3600000000"},
      {"  wait\t20ms   # settle first", "wait 36000000"},
  };
  for (const auto& row : rows) {
    const auto p = parse_script(row.text);
    // The message is built only when the check fails, so a good line never reads through the empty
    // `error`. Stopping here also keeps the index 0 below from being used on an empty list.
    ASSERT_FALSE(p.error) << row.text << ": " << p.error->describe();
    ASSERT_EQ(p.commands.size(), 1u) << row.text;
    EXPECT_EQ(render(p.commands[0].action), row.meaning) << row.text;
  }
}

TEST(ScriptParser, KeepsLineNumbersAcrossCommentsBlanksAndCrlf) {
  const auto p =
      parse_script("# power-up\r\n\r\nwait 1s\r\n   # note\n\tpress ok # first key\nshot a");
  ASSERT_FALSE(p.error);
  ASSERT_EQ(p.commands.size(), 3u);
  EXPECT_EQ(p.commands[0].line, 3);
  EXPECT_EQ(p.commands[1].line, 5);
  // The stored text has lost the leading tab and the trailing comment.
  EXPECT_EQ(p.commands[1].text, "press ok");
  EXPECT_EQ(p.commands[2].line, 6);
  EXPECT_TRUE(parse_script("").commands.empty());
  EXPECT_FALSE(parse_script("\n\n# only comments\n").error);
}

// `message` may be just a part of the reason, as in "may hold only letters, digits"; it is
// searched for, not compared whole.
struct BadLine {
  const char* line;     // becomes line 3 of a script
  const char* message;  // what the error says after the line text
};

// Several rows stand one step outside a range: 4096 for the battery, 256 for a digital constant,
// 16 for a cpld register, 401 for a screen width. Others pin down which complaint wins: "1e3ms" is
// read as the number 1 with the unit "e3ms", and a "within" with nothing after it is taken as the
// cpld mask and fails as a number.
TEST(ScriptParser, BadLineNamesItsNumberTextAndReason) {
  const BadLine rows[] = {
      {"jump 1s", "unknown command \"jump\""},
      {"Wait 1s", "unknown command \"Wait\""},
      {"wait", "missing argument (wait T)"},
      {"wait 1s 2s", "unexpected \"2s\" (wait T)"},
      {"wait 10", "duration \"10\" needs a unit (us, ms or s)"},
      {"wait 10min", "unknown duration unit \"min\""},
      {"wait -1s", "\"-1s\" is not a number"},
      {"wait 1e3ms", "unknown duration unit \"e3ms\""},
      {"wait 2000000s", "duration \"2000000s\" is too long"},
      {"press okk", "unknown key \"okk\" (ok, up, down, left, right)"},
      {"press", "missing argument"},
      {"press ok 0ms", "duration \"0ms\" must be longer than zero"},
      {"press ok 1s extra", "unexpected \"extra\""},
      {"power", "missing argument (power T)"},
      {"power 0s", "must be longer than zero"},
      {"shot", "missing argument (shot NAME)"},
      {"shot ../escape", "shot name \"../escape\" may hold only letters"},
      {"shot sub/dir", "may hold only letters, digits"},
      {"shot .hidden", "must not start with '.'"},
      {"signal c sine 1k 3", "unknown channel \"c\" (a or b)"},
      {"signal a saw 1k 3", "unknown wave \"saw\""},
      {"signal a sine 1k", "missing argument"},
      {"signal a sine 0 3", "a sine needs a frequency above 0"},
      {"signal a sine 1x 3", "unknown frequency suffix \"x\""},
      {"signal a sine 1k -3", "VPP \"-3\" must not be negative"},
      {"signal a sine 1k 3 2A", "unknown voltage unit \"A\""},
      {"signal a sine 1k 3 0 9", "unexpected \"9\""},
      {"digital", "missing argument"},
      {"digital ramp 1k", "unknown digital source \"ramp\" (counter or const)"},
      {"digital counter 0", "the counter needs a frequency above 0"},
      {"digital const 256", "256 is out of range (0 to 255)"},
      {"digital const 0x1g", "\"0x1g\" is not a number"},
      {"battery 4096", "4096 is out of range (0 to 4095)"},
      {"battery -1", "\"-1\" is not a number"},
      {"eeprom gone", "unknown eeprom state \"gone\" (present or absent)"},
      {"send", "missing argument (send HEX...)"},
      {"send 5B 5", "\"5\" is not a whole number of hex bytes"},
      {"send 5G", "\"5G\" is not hex"},
      {"fault", "missing argument (fault NAME)"},
      {"fault CPLD_done", "fault name \"CPLD_done\" may hold only a-z, 0-9 and '-'"},
      {"quit now", "unexpected \"now\" (quit)"},
      {"wait-until", "missing argument (wait-until main-screen | screen"},
      {"wait-until main-screen now", "unexpected \"now\""},
      {"wait-until clock 1", "unknown state \"clock\" (main-screen, screen, pixel, cpld or trace)"},
      {"wait-until trace power", "missing argument"},
      {"wait-until trace gpio x", "unknown device \"gpio\""},
      {"wait-until screen 0 0 401 1 a", "401 is out of range (0 to 400)"},
      {"wait-until screen 10 0 0 1 a", "the region must not be empty"},
      {"wait-until screen 0 240 1 1 a", "240 is out of range (0 to 239)"},
      {"wait-until screen 0 0 1 1", "missing argument"},
      {"wait-until pixel 1 1 fff", "colour \"fff\" is not RRGGBB"},
      {"wait-until pixel 1 1 ff00gg", "is not RRGGBB"},
      {"wait-until pixel 1 1 not", "missing argument"},
      {"wait-until pixel 1 1 not ff0000 00ff00", "unexpected \"00ff00\""},
      {"wait-until cpld 16 1", "16 is out of range (0 to 15)"},
      {"wait-until cpld 1 1 1 1", "unexpected \"1\""},
      {"wait-until cpld 1 1 within 0s", "duration \"0s\" must be longer than zero"},
      {"wait-until cpld 1 1 within", "\"within\" is not a number"},
  };
  for (const auto& row : rows) {
    // Good lines stand on both sides of the bad one, so the empty command list below proves that
    // the valid first line is dropped as well. The comment line makes the bad one number 3.
    const std::string script = std::string("wait 1s\n# comment\n") + row.line + "\nwait 1s\n";
    const auto p = parse_script(script);
    // This has to stop the test, as the lines after it read through `error`.
    ASSERT_TRUE(p.error) << row.line;
    EXPECT_EQ(p.error->line, 3) << row.line;
    EXPECT_TRUE(p.commands.empty()) << "a bad script runs nothing: " << row.line;
    const std::string head = std::string("script line 3: \"") + row.line + "\": ";
    const std::string d = p.error->describe();
    // Searching backwards from position 0 can match only there, so this is a test for a prefix.
    EXPECT_EQ(d.rfind(head, 0), 0u) << d;
    // The search starts after the quoted line, so words from the script itself cannot pass for the
    // reason.
    EXPECT_NE(d.find(row.message, head.size()), std::string::npos) << d;
  }
}

TEST(ScriptParser, ReportsTheFirstBadLine) {
  const auto p = parse_script("wait 1s\npress nope\nfly\n");
  ASSERT_TRUE(p.error);
  EXPECT_EQ(p.error->line, 2);
}

struct DurationRow {
  const char* word;
  board::Time units;
};

// A unit is 1/1800 of a microsecond. Whole results must be exact, and fractions round to the
// nearest unit: 0.0005us is 0.9 units and gives 1, 0.0002us is 0.36 and gives 0. At 7 s the count
// is 12600000000, already more than 32 bits hold.
TEST(ScriptValues, DurationsAreExactInBoardUnits) {
  const DurationRow rows[] = {
      {"1us", 1800},
      {"100us", 180000},
      {"0.5us", 900},
      {"0.0005us", 1},  // 0.9 units, to the nearest unit
      {"0.0002us", 0},  // 0.36 units
      {"20ms", 36000000},
      {"0.001ms", 1800},
      {"1.5s", 2700000000},
      {"1s", 1800000000},
      {"007s", 12600000000},
      {".25s", 450000000},
      {"1000000s", 1800000000000000},
  };
  for (const auto& row : rows) {
    std::string err;
    const auto t = sim::parse_duration(row.word, err);
    ASSERT_TRUE(t) << row.word << ": " << err;
    EXPECT_EQ(*t, row.units) << row.word;
  }
  // A unit is required, in lower case and with no space or sign before the number. The last word
  // is just past 1000000s, which the table above still accepts.
  for (const char* bad : {"", "s", "1", "1.2.3s", "1 s", "1S", "1sec", "+1s", "1000000.1s"}) {
    std::string err;
    EXPECT_FALSE(sim::parse_duration(bad, err)) << bad;
    // An empty result must come with a reason, since the message shown to the user is built from
    // it.
    EXPECT_FALSE(err.empty()) << bad;
  }
}

}  // namespace

namespace {

// Checks that the built-in demo parses, takes at least one screenshot and sets a signal at least
// twice. Nothing is run here.
TEST(DemoScript, IsAValidScriptWithScreenshots) {
  const auto p = sim::parse_script(sim::demo_script());
  ASSERT_FALSE(p.error) << p.error->describe();
  int shots = 0, signals = 0;
  for (const auto& c : p.commands) {
    // holds_alternative gives a bool, which adds 1 for a match and 0 otherwise.
    shots += std::holds_alternative<sim::ShotCmd>(c.action);
    signals += std::holds_alternative<sim::SignalCmd>(c.action);
  }
  EXPECT_GE(shots, 1);
  EXPECT_GE(signals, 2);
}

}  // namespace

namespace {

// User text, also in the browser: any cut or bad byte in any line of the
// demo and the guide's scenes is either a script or an error on that line,
// never a crash, an overflow or an error elsewhere (the sanitizers watch).
std::vector<std::string> script_lines() {
  std::vector<std::string> texts = {sim::demo_script()};
  // The iterator throws when the folder does not exist, so a wrong path fails the test rather than
  // leaving just the demo's lines.
  for (const auto& e : std::filesystem::directory_iterator(ZELVIK3_SCENES)) {
    if (e.path().extension() != ".txt") continue;
    std::ifstream in(e.path());
    texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The set drops repeated lines, so a line shared by several scenes is tried once. It also sorts
  // them, so the order does not depend on how the folder is listed.
  std::set<std::string> lines;
  for (const auto& t : texts) {
    size_t at = 0;
    while (at < t.size()) {
      size_t end = t.find('\n', at);
      // A last line without a newline ends where the text does.
      if (end == std::string::npos) end = t.size();
      // Empty lines and those with '#' in the first column are left out. A comment that is
      // indented or follows a command stays in, so cuts and bad bytes fall inside comments too.
      if (end > at && t[at] != '#') lines.insert(t.substr(at, end - at));
      at = end + 1;
    }
  }
  return {lines.begin(), lines.end()};
}

// A line of L characters gives L cuts and 8 * L replacements, so one of 10 characters is parsed 90
// times in altered form. Whether a variant is still valid is not judged, only that an error, if
// there is one, belongs to the altered line.
TEST(ScriptParser, EveryCutOrBadByteIsAScriptOrAnErrorOnItsLine) {
  const std::vector<std::string> lines = script_lines();
  // With few or no lines the loops below would pass while testing next to nothing.
  ASSERT_GT(lines.size(), 50u);
  size_t variants = 0;
  auto check = [&](const std::string& bad) {
    ++variants;
    // Between two good lines, so the error must name line 2 and spare the rest.
    const auto p = parse_script("wait 1ms\n" + bad + "\nwait 1ms\n");
    // Many variants are still good scripts, for example when the change falls in a comment or
    // turns one digit into another.
    if (!p.error) return;
    EXPECT_EQ(p.error->line, 2) << '"' << bad << '"';
    EXPECT_EQ(p.error->describe().rfind("script line 2: ", 0), 0u) << p.error->describe();
  };
  // The zero byte is built by count because the literal "\0" would be taken as an empty string.
  // The twenty nines at the end are more than 64 bits can hold, so they try the overflow checks
  // wherever a number may stand.
  const std::string bytes[] = {std::string(1, '\0'), "\xff", "\t", "-", "9", " ", ".",
                               "99999999999999999999"};
  for (const auto& line : lines) {
    // The cuts run from the empty line to the line short of its last character; the whole line is
    // not among them.
    for (size_t n = 0; n < line.size(); ++n) check(line.substr(0, n));
    // Each string takes the place of one character rather than going in between two. At the last
    // character `substr(i + 1)` starts exactly at the end, which is allowed and gives an empty
    // string.
    for (size_t i = 0; i < line.size(); ++i)
      for (const auto& b : bytes) check(line.substr(0, i) + b + line.substr(i + 1));
  }
  // A second guard on the amount of work: 10000 variants at 9 per character need a little over
  // 1100 characters of script.
  EXPECT_GT(variants, 10000u);
}

}  // namespace
