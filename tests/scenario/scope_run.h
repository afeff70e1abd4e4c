// One run of the scope through zelvik3-sim with a script, a trace, shots and
// optionally an EEPROM image, and what it left behind.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "golden.h"
#include "sim_process.h"

namespace scenario {

struct TraceLine {
  double us;  // virtual time
  std::string device, event;
};

class ScopeRun {
 public:
  // `eeprom`: the image file's first bytes before the run (the rest blank);
  // nothing: no --eeprom.
  ScopeRun(const TempDir& dir, const std::string& name, const std::string& script,
           std::optional<std::vector<uint8_t>> eeprom = std::nullopt);

  const SimRun& result() const { return run_; }
  const std::vector<TraceLine>& trace() const { return trace_; }
  // The EEPROM image after the run.
  std::vector<uint8_t> eeprom() const;
  std::string shot_path(const std::string& shot) const;
  // Lines of `device` whose event starts with `prefix`, in order.
  std::vector<TraceLine> lines(const std::string& device, const std::string& prefix = "") const;
  // The shot's rows for screen rows y0 to y1 (screen row 0 at the bottom).
  golden::Image rows(const std::string& shot, int y0, int y1) const;

 private:
  std::string dir_, eeprom_path_;
  SimRun run_;
  std::vector<TraceLine> trace_;
};

// The preferences record as the EEPROM holds it, built from the 61 bytes
// of addresses 2 to 62: control byte 0x49 at 1, checksum (sum of 1 to 62) at 63.
std::vector<uint8_t> preferences_record(const std::array<uint8_t, 61>& data);

// Compares `image`, written to the golden output folder as `name`, with the
// reference of that name.
::testing::AssertionResult looks_like(const golden::Image& image, const std::string& name);

// golden::matches for the shots of these runs. On the flash image (see
// sim_process.h) the areas of kImageTimingAreas that belong to `name` are left
// out of both sides: what they show follows the moment an instruction runs.
::testing::AssertionResult matches_golden(const std::filesystem::path& actual,
                                          const std::string& name);

// A rectangle of a golden image (image coordinates, row 0 at the top,
// inclusive) whose pixels follow the code's timing, and why.
struct TimingArea {
  const char* golden;
  int x0, y0, x1, y1;
  const char* reason;
};
extern const std::vector<TimingArea> kImageTimingAreas;

// Script lines for "right down*6 ok": one key event each, held 150 ms and
// released for as long, so that the key scan (a tick every 139 ms) sees every
// press and every release.
std::string key_presses(const std::string& seq);

// A screen colour (RGB565) as a shot's pixel (0xRRGGBBAA), each component
// widened with its top bits repeated as the PNG writer does.
uint32_t shot_colour(uint16_t c);

}  // namespace scenario
