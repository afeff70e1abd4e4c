#include "gpio.h"

#include "board.h"

namespace board {

GpioPort::GpioPort(Board& b, char letter) : Device(b, std::string("gpio") + letter), letter_(letter) {
  ext_.fill(-1);
  update();
}

PinMode GpioPort::mode(int pin) const {
  const uint32_t nib = (cr_[pin / 8] >> (4 * (pin % 8))) & 0xFu;
  const uint32_t cnf = nib >> 2, md = nib & 3u;
  if (md == 0) {
    switch (cnf) {
      case 0: return PinMode::Analog;
      case 1: return PinMode::Floating;
      case 2: return ((odr_ >> pin) & 1u) ? PinMode::PullUp : PinMode::PullDown;
      default: return PinMode::Floating;  // reserved encoding
    }
  }
  static constexpr PinMode out[4] = {PinMode::OutPP, PinMode::OutOD, PinMode::AfPP, PinMode::AfOD};
  return out[cnf];
}

bool GpioPort::is_output(int pin) const { return ((cr_[pin / 8] >> (4 * (pin % 8))) & 3u) != 0; }

void GpioPort::update() {
  uint16_t w = 0;
  for (int pin = 0; pin < 16; ++pin) {
    const PinMode m = mode(pin);
    const bool out = (odr_ >> pin) & 1u;
    const int ext = ext_[pin];
    bool v;
    switch (m) {
      case PinMode::OutPP:
      case PinMode::AfPP:
        if (ext >= 0 && ext != static_cast<int>(out))
          board_.complain(name_, "pin " + std::to_string(pin) + " driven by the port and by " + ext_who_[pin]);
        v = out;
        break;
      case PinMode::OutOD:
      case PinMode::AfOD:
        v = out && ext != 0;
        break;
      case PinMode::PullUp: v = ext >= 0 ? ext : true; break;
      case PinMode::PullDown: v = ext >= 0 ? ext : false; break;
      default: v = ext > 0; break;
    }
    if (v) w |= static_cast<uint16_t>(1u << pin);
  }
  const uint16_t changed = w ^ wire_;
  wire_ = w;
  if (!changed) return;
  for (int pin = 0; pin < 16; ++pin)
    if (changed & (1u << pin))
      for (auto& fn : listeners_[pin]) fn((w >> pin) & 1u);
}

uint32_t GpioPort::read(uint32_t offset, unsigned) {
  switch (offset) {
    case 0x00: return cr_[0];
    case 0x04: return cr_[1];
    case 0x08: return wire_;
    case 0x0C: return odr_;
    case 0x10: case 0x14: return 0;  // write-only
    case 0x18: return 0;
    default: return unimplemented(offset, "read");
  }
}

void GpioPort::write(uint32_t offset, uint32_t value, unsigned) {
  if (offset / 4 < stores_.size()) ++stores_[offset / 4];
  switch (offset) {
    case 0x00: cr_[0] = value; break;
    case 0x04: cr_[1] = value; break;
    case 0x08: board_.complain(name_, "write to the read-only IDR"); return;
    case 0x0C: odr_ = static_cast<uint16_t>(value); break;
    case 0x10: odr_ = static_cast<uint16_t>((odr_ | (value & 0xFFFFu)) & ~(value >> 16)); break;
    case 0x14: odr_ = static_cast<uint16_t>(odr_ & ~(value & 0xFFFFu)); break;
    case 0x18: break;  // the lock sequence changes nothing this firmware relies on
    default: unimplemented(offset, "write"); return;
  }
  update();
}

void GpioPort::drive(int pin, int level, const char* who) {
  ext_[pin] = static_cast<int8_t>(level < 0 ? -1 : (level ? 1 : 0));
  ext_who_[pin] = who;
  update();
}

void GpioPort::on_change(int pin, std::function<void(bool)> fn) { listeners_[pin].push_back(std::move(fn)); }

uint32_t Afio::read(uint32_t offset, unsigned) {
  switch (offset) {
    case 0x00: return evcr_;
    case 0x04: return mapr_;  // SWJ_CFG is write-only and reads as 0
    case 0x08: case 0x0C: case 0x10: case 0x14: return exticr_[(offset - 0x08) / 4];
    case 0x1C: return mapr2_;
    default: return unimplemented(offset, "read");
  }
}

void Afio::write(uint32_t offset, uint32_t value, unsigned) {
  switch (offset) {
    case 0x00: evcr_ = value; break;
    case 0x04:
      swj_ = (value >> 24) & 7u;
      mapr_ = value & ~(7u << 24);
      break;
    case 0x08: case 0x0C: case 0x10: case 0x14: exticr_[(offset - 0x08) / 4] = value; break;
    case 0x1C: mapr2_ = value; break;
    default: unimplemented(offset, "write");
  }
}

}  // namespace board
