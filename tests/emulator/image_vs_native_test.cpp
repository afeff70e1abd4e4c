// The real flash image against the native build: each scene's script runs
// through zelvik3-sim both ways, each from the same EEPROM image (blank, or
// the one a "# eeprom: FILE" line names). The screenshots must be identical
// pixel for pixel, the EEPROM images byte for byte, and so must each device's
// trace once the time stamps are dropped and a run of identical lines counts
// once. Time differs between the two (the image's instructions take the
// cycle model's time, the native build's bus accesses a fixed cost), so a
// wait loop reads a register a different number of times and two devices'
// lines may interleave differently; what each device sees, in order, may not
// differ. The image comes from ZELVIK3_IMAGE; the target stage of the test
// command sets it to the image it has built.
//
// Scenes: tests/emulator/scenes/NAME.txt, and the user's suite in
// tests/suite/scenes/NAME.txt (as "suite_NAME"). A line "# next-run" splits a
// scene into runs that share the EEPROM file; "# image: skip REASON" leaves a
// scene out, with its reason. Suite scenes that let more than kDefaultSeconds
// of virtual time pass run only with ZELVIK3_FULL_IMAGE=1 (the target stage's
// time budget).
//
// Scenes are chosen so that nothing on the screen or in the trace depends on
// when an instruction runs: constant inputs or triggered captures, keys only
// after the main screen is up (the start-up takes longer on the image, whose
// drawing costs instructions) and far apart. A difference that can only come
// from timing goes in kTimingLines or kTimingAreas with its reason.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "expect.h"
#include "sim_process.h"

namespace {

struct Scene {
  std::string name;
  std::string path;
  std::string skip;  // why the scene stays out, if it does
  bool full_only = false;
  bool pass_rate = false;   // runs the main loop: see kPassRateDevices
  std::string screens_out;  // why its shots are not compared, if they are not
};
void PrintTo(const Scene& s, std::ostream* os) { *os << s.name; }

constexpr double kDefaultSeconds = 12.0;

// Virtual seconds a script lets pass: its waits and key holds.
double script_seconds(const std::string& text) {
  std::istringstream in(text);
  double total = 0;
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find('#'));
    std::istringstream w(line);
    std::string cmd, a, b;
    w >> cmd >> a >> b;
    std::string d = cmd == "wait" ? a : cmd == "press" ? (b.empty() ? "150ms" : b) : "";
    if (cmd == "power") d = a;
    if (d.empty()) continue;
    double scale = 1;
    for (const auto& [suffix, f] : {std::pair{"us", 1e-6}, {"ms", 1e-3}, {"s", 1.0}})
      if (d.size() > std::strlen(suffix) && d.ends_with(suffix)) {
        scale = f;
        d.resize(d.size() - std::strlen(suffix));
        break;
      }
    total += std::atof(d.c_str()) * scale;
  }
  return total;
}

// Devices whose streams follow the main loop's pass rate: each pass starts a
// capture (cpld) and redraws the trace's changed pixels (lcd), and how many
// passes fit between two script events, and where the key scan's reads fall
// among the captures, is the code's speed. In a scene that runs the main loop
// ("# image: pass-rate"; every suite scene) these are left out; the screens,
// the EEPROM and the other devices (keys, eeprom, uart, beep, power) still
// must agree.
const std::set<std::string> kPassRateDevices = {"cpld", "lcd"};

// Suite scenes (written elsewhere) whose screens follow the timing, and why:
// their shots are left out; their EEPROM and device streams still count.
const char* const kCrossing =
    "where a trace crosses the trigger level's line or the trigger column's marker, which is "
    "on top follows the shot's moment in the pass (markers first, then the trace's changed "
    "pixels)";
const char* const kSubSample =
    "triggered, but the signal's phase at the trigger sample is the capture's start against "
    "the sample clock (up to a sample): the traces differ by a pixel here and there";
const char* const kFreeRunning =
    "free-running captures: the traces' phase, and the values read from them at the cursors, "
    "is the moment each capture starts";
const std::map<std::string, std::string> kSuiteScreenNotes = {
    {"suite_autocorrect",
     "the zero correction's progress at the shot: each step waits for captures, whose rate is "
     "the main loop's speed"},
    {"suite_guide_menus",
     "the zero correction's progress at the shot: each step waits for captures, whose rate is "
     "the main loop's speed"},
    {"suite_digital", kCrossing},
    {"suite_timebase", kCrossing},
    {"suite_meas", std::string(kCrossing) + "; " + kFreeRunning},
    {"suite_guide_digital",
     "the top row's trigger time-out mark: the time-out counts polls of DONE, so it shows "
     "after a time that is the code's speed"},
    {"suite_guide_meas", kFreeRunning},
    {"suite_guide_trigger", kSubSample},
    {"suite_trigger", kSubSample},
    {"suite_draw_modes", kSubSample},
};

void add_scenes(const std::string& dir, const std::string& prefix, bool suite,
                std::vector<Scene>& out) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() != ".txt") continue;
    Scene s{prefix + e.path().stem().string(), e.path().string()};
    const std::string text = scenario::read_file(s.path);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("# image: skip", 0) == 0) {
        s.skip = line.substr(13);
        s.skip.erase(0, s.skip.find_first_not_of(' '));
        if (s.skip.empty()) s.skip = "(no reason given)";
      }
      if (line.rfind("# image: pass-rate", 0) == 0) s.pass_rate = true;
    }
    if (suite && kSuiteScreenNotes.count(s.name)) s.screens_out = kSuiteScreenNotes.at(s.name);
    s.full_only = suite && script_seconds(text) > kDefaultSeconds;
    s.pass_rate = s.pass_rate || suite;
    out.push_back(s);
  }
}

std::vector<Scene> scenes() {
  std::vector<Scene> out;
  add_scenes(ZELVIK3_SCENES, "", false, out);
  add_scenes(ZELVIK3_SUITE_SCENES, "suite_", true, out);
  std::sort(out.begin(), out.end(), [](const Scene& a, const Scene& b) { return a.name < b.name; });
  return out;
}

bool full_run() {
  const char* v = std::getenv("ZELVIK3_FULL_IMAGE");
  return v != nullptr && std::string(v) == "1";
}

// Areas of the screen (screen coordinates, row 0 at the bottom, inclusive)
// that follow the code's speed, painted over on both shots before the compare.
struct TimingArea {
  int x0, y0, x1, y1;
  const char* reason;
};
const std::vector<TimingArea> kTimingAreas = {
    {349, 222, 367, 239, "the frame rate digits: main-loop passes a second, the code's speed"},
};

// Trace lines whose content may differ with timing, as regular expressions
// over "device event" (the line without its time stamp). None so far.
const std::vector<std::regex> kTimingLines = {};

const char* image_path() { return std::getenv("ZELVIK3_IMAGE"); }

// Each run here says itself which CPU it takes.
const bool kCpuPerRun = (scenario::set_image_from_environment(false), true);

// Device -> its events in order, runs of identical events counted once.
std::map<std::string, std::vector<std::string>> device_streams(const std::string& path) {
  std::istringstream in(scenario::read_file(path));
  std::map<std::string, std::vector<std::string>> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string time, device, event;
    words >> time >> device;
    std::getline(words, event);
    bool timing = false;
    for (const std::regex& r : kTimingLines) timing = timing || std::regex_match(device + event, r);
    if (timing) continue;
    std::vector<std::string>& stream = out[device];
    if (stream.empty() || stream.back() != event) stream.push_back(event);
  }
  return out;
}

// "zelvik3-sim: REASON (virtual time ...)", the reason only.
std::string end_reason(const std::string& err) {
  const std::string tag = "zelvik3-sim: ";
  const auto at = err.rfind(tag);
  if (at == std::string::npos) return "(no end line)";
  const auto end = err.find(" (virtual time", at);
  return err.substr(at + tag.size(), end == std::string::npos ? end : end - at - tag.size());
}

// "board complaint: T us: WHO: WHAT" lines, without their times.
std::vector<std::string> complaints(const std::string& err) {
  std::vector<std::string> out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("board complaint: ", 0) != 0) continue;
    const auto us = line.find(" us: ");
    out.push_back(us == std::string::npos ? line : line.substr(us + 5));
  }
  return out;
}

struct Pixels {
  bool ok = false;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

Pixels read_pixels(const std::string& path) {
  Pixels p;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return p;
  img.format = PNG_FORMAT_RGB;
  p.rgb.resize(PNG_IMAGE_SIZE(img));
  p.ok = png_image_finish_read(&img, nullptr, p.rgb.data(), 0, nullptr) != 0;
  p.width = img.width;
  p.height = img.height;
  return p;
}

// Paints `areas` one colour, so that what is in them compares equal.
void paint_areas(Pixels& p, const std::vector<TimingArea>& areas) {
  for (const TimingArea& a : areas)
    for (int y = a.y0; y <= a.y1; ++y)
      for (int x = a.x0; x <= a.x1; ++x) {
        const int row = static_cast<int>(p.height) - 1 - y;
        if (x >= static_cast<int>(p.width) || row < 0) continue;
        uint8_t* px = &p.rgb[(static_cast<size_t>(row) * p.width + x) * 3];
        px[0] = 0xFF, px[1] = 0x00, px[2] = 0xFF;
      }
}

// Empty when equal, else where the first pixel differs; `extra` areas are
// left out as well.
std::string compare_shots(const std::string& a, const std::string& b,
                          const std::vector<TimingArea>& extra = {}) {
  if (scenario::read_file(a) == scenario::read_file(b)) return "";
  Pixels pa = read_pixels(a), pb = read_pixels(b);
  if (!pa.ok || !pb.ok) return "cannot decode " + (pa.ok ? b : a);
  if (pa.width != pb.width || pa.height != pb.height) return "the sizes differ";
  for (Pixels* p : {&pa, &pb}) {
    paint_areas(*p, kTimingAreas);
    paint_areas(*p, extra);
  }
  for (size_t i = 0; i + 2 < pa.rgb.size(); i += 3) {
    if (pa.rgb[i] == pb.rgb[i] && pa.rgb[i + 1] == pb.rgb[i + 1] && pa.rgb[i + 2] == pb.rgb[i + 2])
      continue;
    const size_t px = i / 3;
    char buf[160];
    std::snprintf(
        buf, sizeof buf,
        "first difference at image x %zu, y %zu: native #%02x%02x%02x, image #%02x%02x%02x",
        px % pa.width, px / pa.width, pa.rgb[i], pa.rgb[i + 1], pa.rgb[i + 2], pb.rgb[i],
        pb.rgb[i + 1], pb.rgb[i + 2]);
    return buf;
  }
  return "";
}

std::vector<std::string> shots_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".png") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each device's events, in order, the same in both traces.
void compare_traces(const std::string& native, const std::string& image, const std::string& run,
                    bool pass_rate) {
  const auto a = device_streams(native);
  const auto b = device_streams(image);
  std::set<std::string> devices;
  for (const auto& [d, events] : a) devices.insert(d);
  for (const auto& [d, events] : b) devices.insert(d);
  for (const std::string& d : devices) {
    if (pass_rate && kPassRateDevices.count(d)) continue;
    static const std::vector<std::string> kNone;
    const auto& na = a.count(d) ? a.at(d) : kNone;
    const auto& nb = b.count(d) ? b.at(d) : kNone;
    for (size_t i = 0; i < std::max(na.size(), nb.size()); ++i) {
      const std::string ea = i < na.size() ? na[i] : " (end)";
      const std::string eb = i < nb.size() ? nb[i] : " (end)";
      if (ea != eb) {
        ADD_FAILURE() << run << ": " << d << ": the traces part at event " << i + 1 << ": native \""
                      << d << ea << "\", image \"" << d << eb << "\"";
        break;
      }
    }
  }
}

class ImageVsNative : public ::testing::TestWithParam<Scene> {};

TEST_P(ImageVsNative, SameScreensAndTrace) {
  const char* elf = image_path();
  if (!elf)
    GTEST_SKIP() << "ZELVIK3_IMAGE is not set (the target stage sets it to its Zelvik3.elf)";
  ASSERT_TRUE(std::filesystem::exists(elf)) << elf;
  const Scene& s = GetParam();
  if (!s.skip.empty()) GTEST_SKIP() << s.name << ": " << s.skip;
  if (s.full_only && !full_run())
    GTEST_SKIP() << s.name << " lasts more than " << kDefaultSeconds
                 << " s of virtual time: runs with ZELVIK3_FULL_IMAGE=1";
  const std::string script = scenario::read_file(s.path);
  scenario::TempDir dir;
  std::filesystem::create_directories(dir.path() / "native");
  std::filesystem::create_directories(dir.path() / "image");
  if (const std::string seed = suite::eeprom_seed_name(script); !seed.empty()) {
    std::vector<uint8_t> bytes;
    const std::filesystem::path seed_path = std::filesystem::path(s.path).parent_path() / seed;
    ASSERT_EQ(suite::parse_hex_image(scenario::read_file(seed_path.string()), seed, bytes), "");
    bytes.resize(4096, 0xFF);
    for (const char* which : {"native", "image"})
      std::ofstream(dir.file(std::string(which) + ".eeprom"), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
  }
  const std::vector<std::string> runs = suite::split_runs(script);
  for (size_t run = 0; run < runs.size(); ++run) {
    const std::string n = std::to_string(run + 1);
    const std::string script_file = dir.write("run" + n + ".txt", runs[run]);
    auto args = [&](const std::string& which) {
      std::vector<std::string> a = {"--headless",
                                    "--seed",
                                    "1",
                                    "--script",
                                    script_file,
                                    "--shots",
                                    dir.file(which),
                                    "--trace",
                                    dir.file(which + ".trace" + n),
                                    "--eeprom",
                                    dir.file(which + ".eeprom")};
      if (which == "image") a.insert(a.end(), {"--image", elf});
      return a;
    };
    const scenario::SimRun native =
        scenario::run_sim(args("native"), "", {}, std::chrono::seconds(600));
    const scenario::SimRun image =
        scenario::run_sim(args("image"), "", {}, std::chrono::seconds(600));
    // The same end, for the same reason, with the same complaints: a firmware
    // fault must show on the image as natively.
    ASSERT_FALSE(native.timed_out || image.timed_out);
    EXPECT_EQ(image.status, native.status) << "native:\n" << native.err << "image:\n" << image.err;
    EXPECT_EQ(end_reason(image.err), end_reason(native.err));
    EXPECT_EQ(complaints(image.err), complaints(native.err));
    // The runner's figures, for whoever reads the log.
    std::istringstream err(image.err);
    for (std::string line; std::getline(err, line);)
      if (line.rfind("image: ", 0) == 0) std::printf("%s: %s\n", s.name.c_str(), line.c_str());
    compare_traces(dir.file("native.trace" + n), dir.file("image.trace" + n), "run " + n,
                   s.pass_rate);
  }

  const auto shots = shots_in(dir.path() / "native");
  EXPECT_EQ(shots_in(dir.path() / "image"), shots);
  if (!s.screens_out.empty())
    std::printf("%s: the shots are not compared: %s\n", s.name.c_str(), s.screens_out.c_str());
  for (const std::string& shot : s.screens_out.empty() ? shots : std::vector<std::string>{}) {
    const std::string d = compare_shots(dir.file("native/" + shot), dir.file("image/" + shot));
    EXPECT_EQ(d, "") << shot;
  }

  EXPECT_TRUE(scenario::read_file(dir.file("native.eeprom")) ==
              scenario::read_file(dir.file("image.eeprom")))
      << "the EEPROM images differ";
}

INSTANTIATE_TEST_SUITE_P(Scenes, ImageVsNative, ::testing::ValuesIn(scenes()),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ImageVsNativeDemo, EndsOnTheSameScreen) {
  // The built-in demo waits for states, not times, where the two builds take
  // different times (the start-up, the zero correction): both end in the same
  // settings with the same triggered traces.
  const char* elf = image_path();
  if (!elf)
    GTEST_SKIP() << "ZELVIK3_IMAGE is not set (the target stage sets it to its Zelvik3.elf)";
  scenario::TempDir dir;
  const std::string native = dir.file("native"), image = dir.file("image");
  // Side by side: the image's run is the long one.
  scenario::SimProcess a({"--demo", "--headless", "--shots", native});
  scenario::SimProcess b({"--demo", "--headless", "--shots", image, "--image", elf});
  const auto ra = a.finish(std::chrono::seconds(300));
  const auto rb = b.finish(std::chrono::seconds(300));
  ASSERT_EQ(ra.status, 0) << ra.err;
  ASSERT_EQ(rb.status, 0) << rb.err;
  // The trigger column's marker crosses trace B; which of the two is on top
  // is the shot's moment in the main loop's pass.
  const std::vector<TimingArea> marker = {{20, 0, 20, 239, "the trigger column marker"}};
  EXPECT_EQ(compare_shots(native + "/demo-5-end.png", image + "/demo-5-end.png", marker), "");
}

}  // namespace
