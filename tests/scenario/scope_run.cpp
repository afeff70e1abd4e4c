/*
 * Runs the simulator once per ScopeRun and turns what it leaves on disk into things a test can
 * assert on. The constructor does all the work: it lays out the run's folder, blocks until the
 * simulator ends, then parses the trace into memory. Shots and the EEPROM image are read from the
 * folder on demand, so the TempDir must outlive the ScopeRun for those. A cropped shot goes from
 * rows() through looks_like() to matches_golden(), which paints over timing-dependent areas when a
 * flash image is in use.
 */
#include "scope_run.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "prefs_record.h"

namespace scenario {

ScopeRun::ScopeRun(const TempDir& dir, const std::string& name, const std::string& script,
                   std::optional<std::vector<uint8_t>> eeprom)
    : dir_(dir.file(name)) {
  // The folder must exist before the EEPROM image is written into it. Runs sharing a TempDir need
  // different names, or they would share folder, script and trace.
  std::filesystem::create_directories(dir_);
  std::vector<std::string> args = {"--headless", "--shots", dir_, "--trace", dir_ + "/trace.txt",
                                   // Every device but the LCD: its millions of
                                   // lines a run are checked through the shots.
                                   "--trace-devices", "beep,cpld,eeprom,i2c,keys,power,uart",
                                   "--script", dir.write(name + ".script", script)};
  if (eeprom) {
    eeprom_path_ = dir_ + "/eeprom.bin";
    // Bytes not supplied stay 0xFF: 64 given bytes fill addresses 0 to 63 and leave 64 to 4095
    // blank.
    std::vector<uint8_t> image(4096, 0xFF);
    std::copy(eeprom->begin(), eeprom->end(), image.begin());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the simulator starts.
    std::ofstream(eeprom_path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    args.push_back("--eeprom");
    args.push_back(eeprom_path_);
  }
  // Sanitizer builds run the simulator several times slower.
  run_ = run_sim(args, "", {}, std::chrono::seconds(600));
  std::istringstream in(read_file(dir_ + "/trace.txt"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    TraceLine t;
    // "1010.850 uart rx 0x5b" gives us 1010.850, device "uart" and event "rx 0x5b"; the event
    // keeps its inner spaces.
    words >> t.us >> t.device;
    std::getline(words >> std::ws, t.event);
    trace_.push_back(t);
  }
}

// Needs a run that was given an image; the file is read afresh on each call.
std::vector<uint8_t> ScopeRun::eeprom() const {
  const std::string bytes = read_file(eeprom_path_);
  return {bytes.begin(), bytes.end()};
}

std::string ScopeRun::shot_path(const std::string& shot) const {
  return dir_ + "/" + shot + ".png";
}

std::vector<TraceLine> ScopeRun::lines(const std::string& device, const std::string& prefix) const {
  std::vector<TraceLine> out;
  for (const TraceLine& t : trace_)
    if (t.device == device && t.event.compare(0, prefix.size(), prefix) == 0) out.push_back(t);
  return out;
}

// An unreadable shot gives an image without pixels, which looks_like() reports as a failure.
golden::Image ScopeRun::rows(const std::string& shot, int y0, int y1) const {
  golden::Image full, part;
  const std::string err = golden::read_png(shot_path(shot), full);
  if (!err.empty()) return part;
  part.width = full.width;
  part.height = y1 - y0 + 1;
  // Screen rows count up from the bottom and image rows down from the top, so going from y1 to y0
  // appends the top row first. In a 240-row shot, screen row 239 is image row 0.
  for (int y = y1; y >= y0; --y)
    for (int x = 0; x < full.width; ++x) part.pixels.push_back(full.at(x, full.height - 1 - y));
  return part;
}

std::vector<uint8_t> preferences_record(const std::array<uint8_t, 61>& data) {
  return support::prefs_record(data);
}

::testing::AssertionResult looks_like(const golden::Image& image, const std::string& name) {
  if (image.pixels.empty()) return ::testing::AssertionFailure() << "no image for " << name;
  const auto path = golden::output_path(name);
  const std::string err = golden::write_png(path, image);
  if (!err.empty()) return ::testing::AssertionFailure() << err;
  return matches_golden(path, name);
}

// The native build draws at a fixed cost per bus access, the image at the
// cycle model's cost per instruction, so a shot may land at another point of
// a main-loop pass, and a capture may start at another moment of the signal.
const std::vector<TimingArea> kImageTimingAreas = {
    {"meas_scenario_set1", 11, 0, 304, 208,
     "free-running captures (sync NONE): the traces' phase is the moment each capture starts"},
    {"meas_scenario_set2", 11, 0, 304, 208,
     "free-running captures (sync NONE): the traces' phase is the moment each capture starts"},
    {"meas_scenario_set2", 345, 0, 398, 30,
     "channel A's \"V 1\" and \"V 2\": the free-running trace's value at the two cursors"},
    {"meas_scenario_set2", 345, 76, 398, 106,
     "channel B's \"V 1\" and \"V 2\": the free-running trace's value at the two cursors"},
    {"quick_menu_min_max", 11, 0, 398, 111,
     "free-running captures (sync NONE): the traces' phase above the quick menu"},
    {"quick_menu_min_max", 101, 112, 398, 208,
     "free-running captures (sync NONE): the traces' phase right of the quick menu"},
    {"quick_menu_min_max", 11, 112, 13, 208,
     "free-running captures (sync NONE): the traces' phase in the columns left of the quick "
     "menu"},
    {"trig_norm_rising", 11, 98, 398, 98,
     "where the trace crosses the level's dashed line (screen row 124), which of the two is "
     "on top follows the shot's moment in the pass (the line each pass, then the trace's "
     "changed pixels) and the capture's start against the 10 ns sample clock"},
};

::testing::AssertionResult matches_golden(const std::filesystem::path& actual,
                                          const std::string& name) {
  // Stays empty unless a flash image is in use, so native runs are compared pixel for pixel.
  std::vector<const TimingArea*> areas;
  if (!image_from_environment().empty())
    for (const TimingArea& a : kImageTimingAreas)
      if (name == a.golden) areas.push_back(&a);
  if (areas.empty()) return golden::matches(actual, name);
  // Both sides with the areas painted over, the reference from a copy.
  const std::filesystem::path ref_dir =
      golden::output_path("image-timing-refs").parent_path() / "image-timing-refs";
  std::filesystem::create_directories(ref_dir);
  // Paints the areas in one opaque colour, clipped to the image, and returns an empty string on
  // success. With both sides painted alike, those pixels cannot differ.
  auto masked = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
    golden::Image img;
    std::string err = golden::read_png(from, img);
    if (!err.empty()) return err;
    for (const TimingArea* a : areas)
      for (int y = std::max(a->y0, 0); y <= std::min(a->y1, img.height - 1); ++y)
        for (int x = std::max(a->x0, 0); x <= std::min(a->x1, img.width - 1); ++x)
          img.pixels[static_cast<size_t>(y) * img.width + x] = 0xFF00FFFFu;
    return golden::write_png(to, img);
  };
  const std::filesystem::path ref = std::filesystem::path(ZELVIK3_GOLDEN_REFS) / (name + ".png");
  // With no reference there is nothing to paint; the plain comparison decides the result and the
  // shot stays untouched.
  if (!std::filesystem::exists(ref)) return golden::matches(actual, name);
  // The reference is painted into a copy, but the shot is overwritten in place, so the file at
  // `actual` shows the painted areas afterwards.
  for (const std::string& err : {masked(ref, ref_dir / (name + ".png")), masked(actual, actual)})
    if (!err.empty()) return ::testing::AssertionFailure() << err;
  return golden::matches(actual, name, {ref_dir});
}

// "down*2 ok" becomes press down, press down, press ok, each followed by its wait. A key without a
// star is pressed once, and "*0" gives no press; a star without a number makes std::stoi throw.
std::string key_presses(const std::string& seq) {
  std::istringstream in(seq);
  std::string out, k;
  while (in >> k) {
    int n = 1;
    if (const auto star = k.find('*'); star != std::string::npos) {
      n = std::stoi(k.substr(star + 1));
      k = k.substr(0, star);
    }
    for (int i = 0; i < n; ++i) out += "press " + k + "\nwait 150ms\n";
  }
  return out;
}

// 0xDBE0 splits into r 27, g 31, b 0, which widen to 0xDE, 0x7D and 0x00, giving 0xDE7D00FF.
// Repeating the top bits makes full scale 0xFF instead of 0xF8 or 0xFC.
uint32_t shot_colour(uint16_t c) {
  const uint32_t r = c >> 11, g = (c >> 5) & 0x3F, b = c & 0x1F;
  return (r << 3 | r >> 2) << 24 | (g << 2 | g >> 4) << 16 | (b << 3 | b >> 2) << 8 | 0xFF;
}

}  // namespace scenario
