// Frames of the serial link as a PC would build them: the one reference
// CRC-8 and frame builder of the tests, the soak and the fuzz targets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hw/host_frames.h"

// The textbook bitwise CRC-8 (poly 0x85, hw::host::kCrcPolynomial), written apart from the
// firmware's shift-in form; its check value is tested in host_link_test.
inline uint8_t link_ref_crc(const uint8_t* p, size_t n) {
  uint8_t crc = 0;
  while (n--) {
    crc ^= *p++;
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x80) ? uint8_t((crc << 1) ^ hw::host::kCrcPolynomial) : uint8_t(crc << 1);
  }
  return crc;
}
inline uint8_t link_ref_crc(const std::vector<uint8_t>& b) {
  return link_ref_crc(b.data(), b.size());
}

// Start byte, code, length, data and the CRC over all of them.
inline std::vector<uint8_t> link_frame(uint8_t code, const std::vector<uint8_t>& data) {
  // Built byte by byte: g++ 12 at -O2 takes an insert after a three-byte
  // initialiser for an overrun (-Warray-bounds).
  std::vector<uint8_t> f;
  f.reserve(data.size() + 4);
  f.push_back(hw::host::kStart);
  f.push_back(code);
  f.push_back(static_cast<uint8_t>(data.size()));
  for (const uint8_t b : data) f.push_back(b);
  f.push_back(link_ref_crc(f));
  return f;
}

// The mode switches as the PC sends them: the command, then the guard pair.
inline std::vector<uint8_t> link_mode_request() {
  return link_frame(hw::host::kHostMode, {hw::host::kGuard0, hw::host::kGuard1});
}
inline std::vector<uint8_t> link_exit_request() {
  return link_frame(hw::host::kExitHostMode, {hw::host::kGuard0, hw::host::kGuard1});
}

// The simulator script's line that sends `frame` ("send 5B 50 01 00 33").
inline std::string link_script_send(const std::vector<uint8_t>& frame) {
  std::string s = "send";
  for (const uint8_t b : frame) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", b);
    s += hex;
  }
  return s + "\n";
}
