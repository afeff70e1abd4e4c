// The preferences record as the EEPROM holds it, for the tests that build
// one or check one: 64 bytes, the mark 0x49 at 1, the 61 setting bytes at 2
// to 62, the checksum (the low byte of the sum of bytes 1 to 62) at 63; a
// second copy follows at 64. Byte 0 is not part of the record.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace support {

constexpr size_t kRecordSize = 64;
constexpr size_t kRecordCopies[2] = {0, 64};
constexpr uint8_t kRecordMark = 0x49;
constexpr size_t kMarkAt = 1, kSettingsAt = 2, kChecksumAt = 63;
constexpr size_t kSettingsSize = kChecksumAt - kSettingsAt;  // 61

// The checksum over bytes 1 to 62 of the record starting at `r`.
inline uint8_t record_checksum(const uint8_t* r) {
  unsigned sum = 0;
  for (size_t a = kMarkAt; a < kChecksumAt; ++a) sum += r[a];
  return static_cast<uint8_t>(sum);
}

// One whole record around the 61 setting bytes; byte 0 erased (0xFF).
inline std::vector<uint8_t> prefs_record(const std::array<uint8_t, kSettingsSize>& settings) {
  std::vector<uint8_t> r(kRecordSize, 0xFF);
  r[kMarkAt] = kRecordMark;
  for (size_t i = 0; i < settings.size(); ++i) r[kSettingsAt + i] = settings[i];
  r[kChecksumAt] = record_checksum(r.data());
  return r;
}

// The copy at `base` of an EEPROM image has its mark and a good checksum.
template <typename Image>
bool record_copy_valid(const Image& image, size_t base) {
  return image[base + kMarkAt] == kRecordMark &&
         image[base + kChecksumAt] == record_checksum(&image[base]);
}

}  // namespace support
