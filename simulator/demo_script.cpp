/*
 * Supplies the built-in demo as script text, together with two EEPROM images. The script's key
 * presses count from the settings stored in demo_eeprom, so the two must be changed together.
 * shipped_eeprom derives from the same image, so a new calibration there reaches both.
 */
#include "demo_script.h"

#include <cstddef>

namespace sim {

// Plain script text: edit the scene here, nothing else needs to change.
const char* demo_script() {
  // The keys move a highlight step by step, so adding or dropping one press shifts the target of
  // every later one. Waits on pixels have a time limit, and the signals go to 0 V before the
  // correction and come back after it. The raw string ends at the first parenthesis followed by a
  // quote, so the text must not contain that pair. The pointer refers to a literal that lives for
  // the whole run and is not to be freed.
  return R"(# Zelvik3 demo, on a calibrated scope (its EEPROM holds the zeros the
# automatic correction found): 1 V/div on A, 2 V/div on B, 250 ns/div. A key
# is held 300 ms and let go for 300 ms: the key scan (about seven ticks a
# second) sees each press and each release, and the press stays pending
# while a slow redraw keeps the main loop from taking it. Where the firmware takes a
# time of its own (the start-up, the zero correction) the demo waits for what
# the screen shows, so it ends the same however fast the code runs.
signal a sine 500k 3
signal b square 1M 2
wait-until pixel 3 2 ff0000 within 30s   # the main screen, MENU highlighted
wait 500ms
shot demo-1-main
press right 300ms       # MENU -> V/div A
wait 300ms
press down 300ms        # 1 V -> 0.5 V/div
wait 300ms
press right 300ms       # -> V/div B
wait 300ms
press down 300ms        # 2 V -> 1 V/div
wait 300ms
press right 300ms       # -> time base
wait 300ms
press down 300ms        # 250 ns -> 500 ns/div
wait 300ms
wait 500ms
shot demo-2-keys
# The zero correction of channel A, inputs at 0 V, as a user would after
# the scope was serviced: about 36 s.
signal a dc 0 0
signal b dc 0 0
press left 300ms        # -> V/div B
wait 300ms
press left 300ms        # -> V/div A
wait 300ms
press ok 300ms          # channel A's menu, on its bottom button
wait 300ms
press up 300ms          # up to "Auto Corr"
wait 300ms
press up 300ms
wait 300ms
wait 500ms
shot demo-3-menu
press ok 300ms          # the correction: all twelve rows
wait 5s
shot demo-4-zero-correction
# Done when the correction's panel is gone: the F of its red "For exit
# push LEFT" is cleared.
wait-until pixel 249 163 not ff0000 within 120s
wait 1s                 # the redraw after it, slow on the flash image
press down 300ms        # past the bottom button: the menu closes
wait 300ms
press down 300ms
wait 300ms
press down 300ms
wait 300ms
signal a sine 500k 3
signal b square 1M 2
press right 300ms       # -> V/div B
wait 300ms
press right 300ms       # -> time base
wait 300ms
press up 300ms          # 500 ns -> 250 ns/div
wait 300ms
press right 300ms       # -> the sync mode
wait 300ms
press up 300ms          # NONE -> NORM: triggered captures
wait 300ms
wait 1s                 # a few captures at the new settings
shot demo-5-end
)";
}

// Returns a fresh copy on each call, so a caller may alter it freely. The 64 listed bytes end with
// their checksum, 0xC5, which has to be worked out again by hand if a byte from 1 to 62 is edited.
std::vector<uint8_t> demo_eeprom() {
  // As tests/suite/scenes/calibrated.eeprom.
  std::vector<uint8_t> image = {0xff, 0x49, 0x91, 0x01, 0x5b, 0x01, 0x6e, 0x01, 0x80, 0x01, 0x89,
                                0x01, 0x4c, 0x01, 0x9a, 0x01, 0x66, 0x01, 0x56, 0x01, 0x78, 0x01,
                                0x74, 0x01, 0x44, 0x01, 0x97, 0x01, 0x53, 0x01, 0x69, 0x01, 0x88,
                                0x01, 0x82, 0x01, 0x46, 0x01, 0x94, 0x01, 0x61, 0x01, 0x4e, 0x01,
                                0x7d, 0x01, 0x6f, 0x01, 0x3e, 0x01, 0x82, 0x3c, 0x00, 0x06, 0x07,
                                0x00, 0x14, 0x40, 0x7f, 0x7f, 0x00, 0x01, 0x01, 0xc5};
  // Only the tail is filled with 0xFF, up to the 4096 bytes of the part; the record stays as
  // listed.
  image.resize(4096, 0xFF);
  return image;
}

std::vector<uint8_t> shipped_eeprom() {
  // Addresses of the record's fields; the checksum at 63 is the sum of 1 to 62.
  constexpr std::size_t kDivA = 53, kDivB = 54, kSweep = 55, kChecksum = 63;
  // Row numbers as the record stores them: the demo image has 6 for 1 V and 7 for 2 V per
  // division.
  constexpr uint8_t k1VoltRow = 6, k200usRow = 9;
  std::vector<uint8_t> image = demo_eeprom();
  image[kDivA] = k1VoltRow;
  image[kDivB] = k1VoltRow;
  image[kSweep] = k200usRow;
  // The sum wraps at 256 and leaves out byte 0 and the checksum itself. It must follow the three
  // edits: channel B drops from 7 to 6 and the sweep rises from 0 to 9, so 0xC5 becomes 0xCD.
  uint8_t sum = 0;
  for (std::size_t a = 1; a < kChecksum; ++a) sum = static_cast<uint8_t>(sum + image[a]);
  image[kChecksum] = sum;
  return image;
}

}  // namespace sim
