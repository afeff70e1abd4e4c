// The serial link's frames as the scope speaks them: the start byte, the
// command and reply codes, the mode-switch guard pair, the error numbers and
// the CRC-8 polynomial. The firmware, the tests' frame builder and the fuzz
// targets take them from here; zelvik3-pc keeps a copy of its own on
// purpose, held to this one by a unit test.
#pragma once
#include <cstdint>

namespace hw::host {

// Frame: start, code, N, N data bytes, CRC-8 over all of them.
constexpr uint8_t kStart = 0x5B;          // '['
constexpr uint8_t kCrcPolynomial = 0x85;  // x^8 + x^7 + x^2 + 1, MSB first, from 0

// ---- commands from the PC ----
enum Command : uint8_t {
  kCoupling = 0x10,      // d0 A, d1 B: 1 AC, 2 DC, 3 keep
  kSync = 0x15,          // d0: 0 off, 1-3 the trigger source
  kTriggerMode = 0x17,   // d0: the trigger mode
  kVdiv = 0x20,          // d0 A, d1 B: the V/div row, 12 keep
  kTimeBase = 0x25,      // d0: the time-base row
  kDataRequest = 0x30,   // d0-d2 size << 6 (big-endian), d3 channel
  kStop = 0x50,          // d0: 0
  kHostMode = 0x81,      // the guard pair
  kExitHostMode = 0xFC,  // the guard pair
};

// ---- replies ----
constexpr uint8_t kReplyOffset = 0x40;                       // an accepted command's reply code
constexpr uint8_t kErrorReply = 0x7F;                        // one data byte, an Error
constexpr uint8_t kDataFrame = kDataRequest + kReplyOffset;  // 0x70
constexpr uint8_t kDataFrameLength = 4;                      // counts the request's four bytes only

enum Error : uint8_t {
  kCrcFailed = 1,  // the frame failed its CRC (PC mode only)
  kRefused = 2,    // unknown command or parameters out of range
  kBusy = 3,       // a data request is under way; only stop is taken
};

// The two bytes after the mode-switch commands' length 2; the PC sends the
// same pair.
constexpr uint8_t kGuard0 = 0x5A, kGuard1 = 0xA5;
constexpr uint8_t kModeSwitchLength = 2;

// The data request's size field carries the sample count in its upper 18 bits.
constexpr int kSizeShift = 6;

static_assert(kDataFrame == 0x70);

}  // namespace hw::host
