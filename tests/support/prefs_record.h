// The preferences record (hw/prefs_record.h) for the tests that build one or
// check one: 64 bytes, the mark at 1, the 61 setting bytes at 2 to 62, the
// checksum at 63; a second copy follows at 64. Byte 0 is not part of the
// record.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hw/prefs_record.h"

namespace support {

constexpr size_t kRecordSize = hw::prefs::kRecordSize;
constexpr size_t kRecordCopies[2] = {hw::prefs::kCopyAt[0], hw::prefs::kCopyAt[1]};
constexpr uint8_t kRecordMark = hw::prefs::kMark;
constexpr size_t kMarkAt = hw::prefs::kMarkAt, kSettingsAt = hw::prefs::kSettingsAt,
                 kChecksumAt = hw::prefs::kChecksumAt;
constexpr size_t kSettingsSize = hw::prefs::kSettingsSize;  // 61

// The checksum over bytes 1 to 62 of the record starting at `r`.
inline uint8_t record_checksum(const uint8_t* r) {
  unsigned sum = 0;
  for (size_t a = kMarkAt; a < kChecksumAt; ++a) sum += r[a];
  return static_cast<uint8_t>(sum);
}

// Marks the record starting at `r` and sets its checksum over what its
// setting bytes hold.
inline void seal_record(uint8_t* r) {
  r[kMarkAt] = kRecordMark;
  r[kChecksumAt] = record_checksum(r);
}

// One whole record around the 61 setting bytes; byte 0 erased (0xFF).
inline std::vector<uint8_t> prefs_record(const std::array<uint8_t, kSettingsSize>& settings) {
  std::vector<uint8_t> r(kRecordSize, 0xFF);
  for (size_t i = 0; i < settings.size(); ++i) r[kSettingsAt + i] = settings[i];
  seal_record(r.data());
  return r;
}

// The copy at `base` of an EEPROM image has its mark and a good checksum.
template <typename Image>
bool record_copy_valid(const Image& image, size_t base) {
  return image[base + kMarkAt] == kRecordMark &&
         image[base + kChecksumAt] == record_checksum(&image[base]);
}

}  // namespace support
