// Every script in the user guide, run as a user would run it (a plain
// zelvik3-sim: the shipped EEPROM), shows what the guide's text says it
// shows. A script block the table below does not know fails, so a new
// example comes with its check.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "png_file.h"
#include "script.h"
#include "sim_process.h"

namespace {

// The fenced blocks without a language that parse as scripts.
std::vector<std::string> guide_scripts() {
  std::ifstream in(ZELVIK3_GUIDE);
  std::vector<std::string> out;
  std::string line, block;
  bool inside = false, plain = false;
  while (std::getline(in, line)) {
    if (line.rfind("```", 0) == 0) {
      if (inside && plain) {
        const sim::ParsedScript p = sim::parse_script(block);
        if (!p.error && !p.commands.empty()) out.push_back(block);
      }
      plain = !inside && line == "```";
      inside = !inside;
      block.clear();
      continue;
    }
    if (inside) block += line + "\n";
  }
  return out;
}

struct Shot {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int screen_y) const {  // screen row 0 at the bottom
    return &rgb[static_cast<size_t>(((239 - screen_y) * 400 + x) * 3)];
  }
};

bool menu_highlighted(const Shot& s) {
  const uint8_t* p = s.at(3, 2);
  return p[0] == 0xFF && p[1] == 0 && p[2] == 0;
}

// Channel A's trace (yellow) in the grid: the rows it covers and whether
// every column holds some of it.
struct Trace {
  int rows = 0;
  bool every_column = true;
};
Trace trace_a(const Shot& s) {
  std::set<int> rows;
  Trace t;
  for (int x = 12; x <= 397; ++x) {
    bool any = false;
    for (int y = 21; y <= 219; ++y) {
      const uint8_t* p = s.at(x, y);
      if (p[0] > 0xC0 && p[1] > 0xC0 && p[2] < 0x40) {
        rows.insert(y);
        any = true;
      }
    }
    t.every_column = t.every_column && any;
  }
  t.rows = static_cast<int>(rows.size());
  return t;
}

struct Example {
  const char* first_line;  // how the block begins
  const char* says;
  std::function<void(const Shot&)> check;  // on the last shot
};

const std::vector<Example> kExamples = {
    {"wait-until main-screen", "the whole main screen, traces drawn",
     [](const Shot& s) {
       EXPECT_TRUE(menu_highlighted(s));
       // The shipped scope at 0 V: channel A's flat line across the grid.
       EXPECT_TRUE(trace_a(s).every_column);
     }},
    {"signal a sine 1k 3", "the quick menu closed, LIN, a 3 Vpp sine over three divisions",
     [](const Shot& s) {
       EXPECT_TRUE(menu_highlighted(s)) << "the quick menu is still open";
       const Trace t = trace_a(s);
       EXPECT_TRUE(t.every_column) << "the interpolated trace has gaps";
       // 3 V at 1 V/div: three divisions of 25 rows.
       EXPECT_GE(t.rows, 70);
       EXPECT_LE(t.rows, 80);
     }},
};

TEST(GuideExamples, EachScriptShowsWhatItsTextSays) {
  // As a user runs them; the other tests of this program keep their blank chip.
  struct Shipped {
    Shipped() { scenario::set_blank_eeprom_default(false); }
    ~Shipped() { scenario::set_blank_eeprom_default(true); }
  } shipped;
  const std::vector<std::string> scripts = guide_scripts();
  ASSERT_FALSE(scripts.empty()) << ZELVIK3_GUIDE;
  for (const std::string& script : scripts) {
    SCOPED_TRACE(script);
    const Example* e = nullptr;
    for (const Example& x : kExamples)
      if (script.rfind(x.first_line, 0) == 0) e = &x;
    ASSERT_NE(e, nullptr) << "a guide example without a check here";
    scenario::TempDir dir;
    const auto r = scenario::run_sim({"--headless", "--script",
                                      dir.write("e.scope", script + "shot example-end\n"),
                                      "--shots", dir.path().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    Shot s;
    s.rgb = scenario::read_png_rgb(dir.file("example-end.png"), s.w, s.h);
    ASSERT_EQ(s.rgb.size(), 400u * 240u * 3u);
    e->check(s);
  }
}

}  // namespace
