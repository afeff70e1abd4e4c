// The scope's CPLD as the microcontroller sees it over its 8-bit register
// bus: the register numbers and the meaning of their bits. The firmware's
// shadow bytes (EPM570_Registers.h), the board's model (board/cpld.cpp) and
// the tests all take them from here.
#pragma once
#include <cstdint>

namespace hw::cpld {

constexpr int kRegisterCount = 16;

// ---- register numbers ----
enum Reg : uint8_t {
  kDecimation0 = 0,  // 0-2: points last 10 ns x (D + 1), D little-endian over three bytes
  kTrigHigh = 3,     // analog: window top H; digital: pattern X
  kTrigLow = 4,      // analog: window bottom L; digital: mask Y
  kCount0 = 5,       // 5-7: points after the trigger, little-endian
  kConfig = 8,       // trigger set-up and read-out mode (kCfg* bits)
  kKeys = 9,         // read only: the five keys, a held key's line reads 0
  kUnused10 = 10,
  kExtPin0 = 11,  // capture phase and the front ends' coupling (kExt0* bits)
  kExtPin1 = 12,  // front-end select codes, converter clock, backlight (kExt1* bits)
  kControl = 13,  // capture start, stop and arm (kCtl* bits)
  kUnused14 = 14,
  kSample = 15,  // read only: the newest digital byte; in read-out mode sets the pointer
};
constexpr int kDecimationBytes = 3, kCountBytes = 3;

// ---- register 8 (kConfig) ----
constexpr uint8_t kCfgChannelB = 0x01;       // analog trigger source B (clear: A)
constexpr uint8_t kCfgTriggerOn = 0x02;      // clear: the first point after arming triggers
constexpr uint8_t kCfgInWindow = 0x04;       // analog: leaving the window triggers
constexpr uint8_t kCfgReadout = 0x08;        // D0-D7 carry the sample memory
constexpr uint8_t kCfgDigitalDecode = 0x40;  // digital: X/Y decode (clear: "C or D")
constexpr uint8_t kCfgDigital = 0x80;        // the trigger watches the 8-bit input

// ---- register 11 (kExtPin0) ----
constexpr uint8_t kExt0Phase = 0x03;          // capture phase bits
constexpr uint8_t kExt0PhasePrepared = 0x01;  // while a capture is prepared
constexpr uint8_t kExt0DcA = 0x04;            // channel A DC-coupled
constexpr uint8_t kExt0DcB = 0x08;            // channel B DC-coupled

// ---- register 12 (kExtPin1) ----
constexpr uint8_t kExt1SelectA = 0x07;  // channel A's select code
constexpr int kExt1SelectBShift = 3;
constexpr uint8_t kExt1SelectB = 0x07 << kExt1SelectBShift;
constexpr uint8_t kExt1Convert = 0x40;    // converters clocked (clear: they hold)
constexpr uint8_t kExt1Backlight = 0x80;  // LCD backlight on

// ---- register 13 (kControl) ----
constexpr uint8_t kCtlRun = 0x01;  // set: start a capture; clear: stop writing
constexpr uint8_t kCtlArm = 0x02;  // with kCtlRun, to a started capture: arm the trigger

// ---- register 9 (kKeys) ----
constexpr uint8_t kKeysNone = 0x1F;  // five lines, all released

}  // namespace hw::cpld
