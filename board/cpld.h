// EPM570 CPLD at its register bus (D0-D7 on PB8-PB15, RS PC6, WR PB1, RD PC7,
// DONE PC5). A WR rising edge with RS high latches the register number from
// D0-D7; with RS low it stores D0-D7 into the latched register. While RD is
// high the CPLD drives the latched register's read value onto D0-D7.
// Registers 0-2 and 5-7 read back what was written; register 9 reads the key
// lines (0x1F with no key held, a held key's line reads 0).
#pragma once
#include <array>
#include <cstdint>

#include "board.h"

namespace board {

class Cpld {
 public:
  explicit Cpld(Board& b);
  virtual ~Cpld() = default;

  uint8_t reg(int n) const { return regs_[n & 15]; }
  uint8_t latched() const { return latched_; }
  uint64_t writes() const { return writes_; }
  void set_keys(uint8_t code) { keys_ = code & 0x1Fu; }
  uint8_t keys() const { return keys_; }

 protected:
  // Acquisition logic extends these.
  virtual void register_written(uint8_t reg, uint8_t value);
  virtual uint8_t register_value(uint8_t reg);
  uint8_t data_lines() const;
  void drive_data(int value);  // -1 releases D0-D7
  Board& board_;
  std::array<uint8_t, 16> regs_{};

 private:
  void on_wr(bool high);
  void on_rd(bool high);
  uint8_t latched_ = 0;
  uint8_t keys_ = 0x1F;
  bool rd_ = false;
  uint64_t writes_ = 0;
};

}  // namespace board
