// The GDB remote protocol's hex forms, for the protocol's and the server's
// tests: a 32-bit word as target-order (little-endian) hex, back again, and an
// address as a packet writes it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace gdbhex {

inline std::string le(uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF,
                v >> 24);
  return b;
}

inline uint32_t from_le(const std::string& s) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | std::stoul(s.substr(2 * i, 2), nullptr, 16);
  return v;
}

inline std::string hex_addr(uint32_t a) {
  char b[12];
  std::snprintf(b, sizeof b, "%x", a);
  return b;
}

}  // namespace gdbhex
