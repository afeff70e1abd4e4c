// Frames of the serial link as a PC would build them.
#pragma once
#include <cstdint>
#include <vector>

// The textbook bitwise CRC-8 (poly 0x85), written apart from the firmware's
// shift-in form; its check value is tested in host_link_test.
inline uint8_t link_ref_crc(const std::vector<uint8_t>& b) {
  uint8_t crc = 0;
  for (const uint8_t byte : b) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80) ? uint8_t((crc << 1) ^ 0x85) : uint8_t(crc << 1);
  }
  return crc;
}

// Start byte, code, length, data and the CRC over all of them.
inline std::vector<uint8_t> link_frame(uint8_t code, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f{0x5B, code, static_cast<uint8_t>(data.size())};
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(link_ref_crc(f));
  return f;
}
