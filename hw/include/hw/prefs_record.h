// The preferences record as the EEPROM holds it: 64 bytes, the mark at 1,
// the 61 setting bytes at 2 to 62, the checksum (the low byte of the sum of
// bytes 1 to 62) at 63; byte 0 is not part of it. A second copy, laid out
// the same way, follows at 64. The firmware's load and save and the tests'
// record builder take the layout from here.
#pragma once
#include <cstdint>

namespace hw::prefs {

constexpr uint8_t kMark = 0x49;
constexpr uint16_t kMarkAt = 1, kSettingsAt = 2, kChecksumAt = 63;
constexpr uint16_t kSettingsSize = kChecksumAt - kSettingsAt;  // 61
constexpr uint16_t kRecordSize = kChecksumAt + 1;              // 64
// The two copies' first addresses; each sits in EEPROM pages of its own.
constexpr uint16_t kCopyAt[2] = {0, 64};

static_assert(kSettingsSize == 61 && kCopyAt[1] >= kRecordSize);

}  // namespace hw::prefs
