// The real flash image against the native build: each scene's script
// (scenes/NAME.txt) runs through zelvik3-sim both ways, each with an EEPROM
// image that starts blank. The screenshots must be identical pixel for pixel,
// the EEPROM images byte for byte, and so must each device's trace once the time stamps are dropped
// and a run of identical lines counts once. Time differs between the two (the
// image's instructions take the cycle model's time, the native build's bus
// accesses a fixed cost), so a wait loop reads a register a different number
// of times and two devices' lines may interleave differently; what each
// device sees, in order, may not differ. The image comes from ZELVIK3_IMAGE;
// the target stage of the test command sets it to the image it has built.
//
// Scenes are chosen so that nothing on the screen or in the trace depends on
// when an instruction runs: constant inputs, key presses far apart. Add a
// script to scenes/ when the firmware shows something new (the scenario
// scripts of the user interface, persistence and host link belong there); a
// difference that can only come from timing goes in kTimingLines with its
// reason.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim_process.h"

namespace {

struct Scene {
  std::string name;
  std::string path;
};
void PrintTo(const Scene& s, std::ostream* os) { *os << s.name; }

// One scene per script in scenes/ (NAME.txt).
std::vector<Scene> scenes() {
  std::vector<Scene> out;
  for (const auto& e : std::filesystem::directory_iterator(ZELVIK3_SCENES))
    if (e.path().extension() == ".txt")
      out.push_back({e.path().stem().string(), e.path().string()});
  std::sort(out.begin(), out.end(), [](const Scene& a, const Scene& b) { return a.name < b.name; });
  return out;
}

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

// Empty when equal, else where the first pixel differs.
std::string compare_shots(const std::string& a, const std::string& b) {
  if (scenario::read_file(a) == scenario::read_file(b)) return "";
  const Pixels pa = read_pixels(a), pb = read_pixels(b);
  if (!pa.ok || !pb.ok) return "cannot decode " + (pa.ok ? b : a);
  if (pa.width != pb.width || pa.height != pb.height) return "the sizes differ";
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
  return "the files differ but not their pixels";
}

std::vector<std::string> shots_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".png") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ImageVsNative : public ::testing::TestWithParam<Scene> {};

TEST_P(ImageVsNative, SameScreensAndTrace) {
  const char* elf = image_path();
  if (!elf)
    GTEST_SKIP() << "ZELVIK3_IMAGE is not set (the target stage sets it to its Zelvik3.elf)";
  ASSERT_TRUE(std::filesystem::exists(elf)) << elf;
  const Scene& s = GetParam();
  scenario::TempDir dir;
  std::filesystem::create_directories(dir.path() / "native");
  std::filesystem::create_directories(dir.path() / "image");
  const std::vector<std::string> common = {"--headless", "--seed", "1", "--script", s.path};
  auto args = [&](const std::string& which) {
    std::vector<std::string> a = common;
    a.insert(a.end(), {"--shots", dir.file(which), "--trace", dir.file(which + ".trace"),
                       "--eeprom", dir.file(which + ".eeprom")});
    if (which == "image") a.insert(a.end(), {"--image", elf});
    return a;
  };
  const scenario::SimRun native = scenario::run_sim(args("native"));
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

  const auto shots = shots_in(dir.path() / "native");
  EXPECT_EQ(shots_in(dir.path() / "image"), shots);
  for (const std::string& shot : shots) {
    const std::string d = compare_shots(dir.file("native/" + shot), dir.file("image/" + shot));
    EXPECT_EQ(d, "") << shot;
  }

  EXPECT_TRUE(scenario::read_file(dir.file("native.eeprom")) ==
              scenario::read_file(dir.file("image.eeprom")))
      << "the EEPROM images differ";

  const auto a = device_streams(dir.file("native.trace"));
  const auto b = device_streams(dir.file("image.trace"));
  std::set<std::string> devices;
  for (const auto& [d, events] : a) devices.insert(d);
  for (const auto& [d, events] : b) devices.insert(d);
  for (const std::string& d : devices) {
    static const std::vector<std::string> kNone;
    const auto& na = a.count(d) ? a.at(d) : kNone;
    const auto& nb = b.count(d) ? b.at(d) : kNone;
    for (size_t i = 0; i < std::max(na.size(), nb.size()); ++i) {
      const std::string ea = i < na.size() ? na[i] : " (end)";
      const std::string eb = i < nb.size() ? nb[i] : " (end)";
      if (ea != eb) {
        ADD_FAILURE() << d << ": the traces part at event " << i + 1 << ": native \"" << d << ea
                      << "\", image \"" << d << eb << "\"";
        break;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, ImageVsNative, ::testing::ValuesIn(scenes()),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
