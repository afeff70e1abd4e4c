#include "cpld.h"

namespace board {

namespace {
constexpr int kWr = 1, kDone = 5, kRs = 6, kRd = 7, kD0 = 8;
}

Cpld::Cpld(Board& b) : board_(b) {
  b.gpiob().on_change(kWr, [this](bool h) { on_wr(h); });
  b.gpioc().on_change(kRd, [this](bool h) { on_rd(h); });
  // DONE idles low until the acquisition logic raises it.
  b.gpioc().drive(kDone, 0, "cpld DONE");
}

uint8_t Cpld::data_lines() const { return static_cast<uint8_t>(board_.gpiob().levels() >> kD0); }

void Cpld::drive_data(int value) {
  for (int bit = 0; bit < 8; ++bit)
    board_.gpiob().drive(kD0 + bit, value < 0 ? -1 : ((value >> bit) & 1), "the cpld (D0-D7)");
}

void Cpld::on_wr(bool high) {
  if (!high) return;
  if (rd_) board_.complain("cpld", "WR pulse while RD is high");
  const uint8_t d = data_lines();
  if (board_.gpioc().level(kRs)) {
    latched_ = d & 0x0Fu;
    if (d > 15) board_.complain("cpld", "address cycle with a register number above 15");
    return;
  }
  ++writes_;
  board_.trace().line("cpld", "W %u 0x%02x", latched_, d);
  register_written(latched_, d);
}

void Cpld::on_rd(bool high) {
  rd_ = high;
  if (!high) {
    drive_data(-1);
    return;
  }
  const uint8_t v = register_value(latched_);
  board_.trace().line("cpld", "R %u 0x%02x", latched_, v);
  drive_data(v);
}

void Cpld::register_written(uint8_t reg, uint8_t value) { regs_[reg] = value; }

uint8_t Cpld::register_value(uint8_t reg) {
  switch (reg) {
    case 0: case 1: case 2: case 5: case 6: case 7: return regs_[reg];
    case 9: return keys_;
    default:
      board_.complain("cpld", "read of register " + std::to_string(reg) + ", which has no read value");
      return 0xFF;
  }
}

}  // namespace board
