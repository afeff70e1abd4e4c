// The user's walk-through: every tests/suite/scenes/NAME.txt run through
// zelvik3-sim (fresh globals each run), each shot compared exactly with
// tests/suite/ref/NAME/SHOT.png, and the checks of NAME.expect (see expect.h)
// judged against the trace, the serial bytes and the EEPROM image.
//
// A line "# eeprom: FILE" starts the scene from that EEPROM image (see
// expect.h); otherwise it starts blank. A line "# next-run" splits a scene into runs that share one
// EEPROM file, as a user switching the scope off and on again. The frame rate digits of the top row
// follow the code's speed, not the user's actions: every shot has them painted over before the
// compare. References change only through scripts/update-golden.sh (these cases are "SceneGolden").
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "expect.h"
#include "golden.h"
#include "scene_list.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSuiteDir = ZELVIK3_SUITE_DIR;

// Screen rectangle of the frame rate digits (x 349 on, before the battery at 368).
constexpr suite::Rect kFrameRate{349, 222, 367, 239};
constexpr uint32_t kMaskColour = 0xFF00FFFF;
constexpr size_t kEepromBytes = 4096;

std::vector<std::string> scene_names() {
  std::vector<std::string> out = {ZELVIK3_SUITE_SCENES};
  std::sort(out.begin(), out.end());
  return out;
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string s = info.param;
  for (char& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
}

std::string read_text(const fs::path& p) { return scenario::read_file(p.string()); }

std::string paint(const fs::path& png, const std::vector<suite::Rect>& masks) {
  golden::Image img;
  if (std::string why = golden::read_png(png, img); !why.empty()) return why;
  for (const suite::Rect& r : masks)
    for (int y = r.y0; y <= r.y1; ++y)
      for (int x = r.x0; x <= r.x1; ++x)
        if (x < img.width && 239 - y >= 0 && 239 - y < img.height)
          img.pixels[static_cast<size_t>(239 - y) * img.width + x] = kMaskColour;
  return golden::write_png(png, img);
}

// The LCD's lines (tens of megabytes a scene) only when a check asks for them.
std::string trace_devices(const suite::Expectations& e) {
  bool lcd = false;
  for (const auto& p : e.in_order) lcd = lcd || p.device == "lcd";
  for (const auto& p : e.never) lcd = lcd || p.device == "lcd";
  for (const auto& [n, p] : e.counts) lcd = lcd || p.device == "lcd";
  return lcd ? "beep,cpld,eeprom,i2c,keys,lcd,power,uart" : "beep,cpld,eeprom,i2c,keys,power,uart";
}

class SceneGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(SceneGolden, Walk) {
  const std::string name = GetParam();
  const std::string script = read_text(kSuiteDir / "scenes" / (name + ".txt"));
  ASSERT_FALSE(script.empty()) << "empty scene " << name;

  suite::Expectations expect;
  const fs::path expect_file = kSuiteDir / "scenes" / (name + ".expect");
  if (fs::exists(expect_file)) {
    auto parsed = suite::parse_expectations(read_text(expect_file), name + ".expect");
    ASSERT_EQ(parsed.error, "");
    expect = std::move(parsed.expect);
  }

  const auto runs = suite::split_runs(script);
  std::vector<std::string> shots;
  std::set<std::string> seen;
  for (const std::string& run : runs)
    for (const std::string& s : suite::shot_names(run)) {
      ASSERT_TRUE(seen.insert(s).second) << "shot \"" << s << "\" is taken twice in " << name;
      shots.push_back(s);
    }

  const fs::path out = golden::output_path("suite").parent_path() / "suite" / name;
  fs::remove_all(out);
  fs::create_directories(out);
  const std::string eeprom = (out / "eeprom.bin").string();
  if (const std::string seed = suite::eeprom_seed_name(script); !seed.empty()) {
    std::vector<uint8_t> bytes;
    const std::string why =
        suite::parse_hex_image(read_text(kSuiteDir / "scenes" / seed), seed, bytes);
    ASSERT_EQ(why, "") << name;
    ASSERT_LE(bytes.size(), kEepromBytes) << seed;
    bytes.resize(kEepromBytes, 0xFF);
    std::ofstream(eeprom, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  suite::TraceJudge judge(expect);
  for (size_t i = 0; i < runs.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    const std::string script_file = (out / ("run" + n + ".txt")).string();
    std::ofstream(script_file) << runs[i];
    const std::string trace = (out / ("trace" + n + ".txt")).string();
    const auto r =
        scenario::run_sim({"--headless", "--seed", "1", "--shots", out.string(), "--trace", trace,
                           "--trace-devices", trace_devices(expect), "--eeprom", eeprom,
                           "--script", script_file},
                          "", {}, std::chrono::seconds(600));
    ASSERT_FALSE(r.timed_out) << name << " run " << n << " did not end";
    ASSERT_EQ(r.status, 0) << name << " run " << n << ": " << r.err;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) judge.line(line);
    in.close();
    fs::remove(trace);
  }

  std::vector<suite::Rect> masks = expect.masks;
  masks.push_back(kFrameRate);
  golden::Options where;
  where.ref_dir = kSuiteDir / "ref" / name;
  for (const std::string& s : shots) {
    const fs::path png = out / (s + ".png");
    ASSERT_EQ(paint(png, masks), "") << "shot " << s;
    EXPECT_TRUE(golden::matches(png, s, where)) << "shot " << s << " of " << name;
  }
  for (const std::string& v : judge.verdict()) ADD_FAILURE() << name << ": " << v;
  const std::string image = scenario::read_file(eeprom);
  for (const std::string& v : suite::judge_eeprom(expect, {image.begin(), image.end()}))
    ADD_FAILURE() << name << ": " << v;
}

INSTANTIATE_TEST_SUITE_P(Suite, SceneGolden, ::testing::ValuesIn(scene_names()), test_name);

}  // namespace
