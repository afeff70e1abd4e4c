// SysTick: 24-bit down-counter on HCLK/8 (or HCLK), COUNTFLAG set on the 1 -> 0
// step and cleared by reading CTRL. The counter is computed from virtual time,
// and a polling CTRL read (one that follows a read that saw the flag clear)
// moves time forward to the moment it rises (or to the next device event), so
// busy waits cost nothing in wall time and exactly their length in virtual time.
#pragma once
#include <cstdint>

#include "board/clock.h"
#include "board/device.h"

namespace board {

class SysTickTimer : public Device {
 public:
  explicit SysTickTimer(Board& b) : Device(b, "systick") {}
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;

  uint32_t load() const { return load_; }
  bool running() const { return ctrl_ & 1u; }
  uint64_t periods_completed() const { return periods_; }
  // A debugger's read: the register as it stands; COUNTFLAG stays, time does not move.
  uint32_t peek(uint32_t offset);

 private:
  Time tick_units() const;
  // Brings val_/flag_ up to date with the clock.
  void sync();
  uint32_t ctrl_ = 0, load_ = 0, val_ = 0;
  bool flag_ = false;
  bool polling_ = false;
  Time last_ = 0;       // time at which val_ was valid
  Time residue_ = 0;    // units towards the next tick
  uint64_t periods_ = 0;
};

}  // namespace board
