/*
 * Computes the level of a port's 16 pins from its configuration, ODR and what outside devices
 * drive, and reports changes to listeners. Configuration writes are decoded into one mask per pin
 * kind, so update() can resolve all pins at once with bit operations. Register writes and drive()
 * both end in update(), which stores the new levels in wire_ and notifies listeners of the pins
 * that changed. Afio only stores its register words and reads them back.
 */
#include "board/gpio.h"

#include "board/board.h"
#include "hw/stm32f103_map.h"

namespace board {

GpioPort::GpioPort(Board& b, char letter)
    : Device(b, std::string("gpio") + letter), letter_(letter) {
  ext_who_.fill(nullptr);
  decode_modes();
  update();
}

void GpioPort::decode_modes() {
  static constexpr PinMode kOutputs[4] = {PinMode::OutPP, PinMode::OutOD, PinMode::AfPP,
                                          PinMode::AfOD};
  // Reserved input encoding (CNF 3) reads as floating.
  static constexpr PinMode kInputs[4] = {PinMode::Analog, PinMode::Floating, PinMode::PullDown,
                                         PinMode::Floating};
  push_pull_ = open_drain_ = pulled_ = general_pp_ = 0;
  for (int pin = 0; pin < 16; ++pin) {
    // Each pin has four bits, pins 0-7 in cr_[0] and 8-15 in cr_[1]: pin 10 uses bits 8-11 of
    // cr_[1]. A nibble of 0x8 has mode 0 and CNF 2, a pulled input; 0x3 is a push-pull output.
    const uint32_t nib = (cr_[pin / 8] >> (4 * (pin % 8))) & 0xFu;
    const uint32_t cnf = nib >> 2, md = nib & 3u;
    const auto bit = static_cast<uint16_t>(1u << pin);
    modes_[pin] = md != 0 ? kOutputs[cnf] : kInputs[cnf];
    if (modes_[pin] == PinMode::OutPP) general_pp_ |= bit;
    // CNF bit 0 alone separates open-drain from push-pull, so alternate-function outputs share
    // these masks with general ones; general_pp_ holds just the general push-pull pins.
    if (md != 0)
      (cnf & 1u ? open_drain_ : push_pull_) |= bit;
    else if (cnf == 2)
      pulled_ |= bit;
  }
}

void GpioPort::update() {
  const uint16_t dev_low = driven_ & ~driven_high_;
  // A pulled input follows a device that drives it, else its pull, which ODR selects.
  const uint16_t pulled_level = (driven_ & driven_high_) | (~driven_ & odr_);
  // Analog pins land here too. With no device driving, such a pin reads 0, because drive() clears
  // the driven_high_ bit on release.
  const uint16_t floating = ~(push_pull_ | open_drain_ | pulled_);
  // An open-drain pin is high only if ODR releases it and no device pulls it low.
  const auto w = static_cast<uint16_t>((push_pull_ & odr_) | (open_drain_ & odr_ & ~dev_low) |
                                       (pulled_ & pulled_level) | (floating & driven_high_));
  if (const uint16_t fights = push_pull_ & driven_ & (driven_high_ ^ odr_)) complain_fights(fights);
  const uint16_t changed = w ^ wire_;
  // Stored before the listeners run, so one that calls drive() compares against the new levels and
  // does not report the same change again.
  wire_ = w;
  if (changed & listened_) notify(changed & listened_, w);
}

void GpioPort::complain_fights(uint16_t fights) {
  // Clearing the lowest set bit each round visits just the pins in conflict: 0b0110 gives pin 1,
  // then pin 2.
  for (; fights; fights &= fights - 1) {
    const int pin = __builtin_ctz(fights);
    board_.complain(name_,
                    "pin " + std::to_string(pin) + " driven by the port and by " + ext_who_[pin]);
  }
}

void GpioPort::notify(uint16_t changed, uint16_t w) {
  for (; changed; changed &= changed - 1) {
    const int pin = __builtin_ctz(changed);
    for (auto& fn : listeners_[pin]) fn((w >> pin) & 1u);
  }
}

uint32_t GpioPort::read(uint32_t offset, unsigned) {
  switch (offset) {
    case hw::gpio::CRL:
      return cr_[0];
    case hw::gpio::CRH:
      return cr_[1];
    case hw::gpio::IDR:
      // The hook runs before wire_ is read, so levels it changes through drive() show up in this
      // very read.
      if (input_read_) input_read_();
      return wire_;
    case hw::gpio::ODR:
      return odr_;
    case hw::gpio::BSRR:
    case hw::gpio::BRR:
      return 0;  // write-only
    case hw::gpio::LCKR:
      return 0;
    default:
      return unimplemented(offset, "read");
  }
}

void GpioPort::write(uint32_t offset, uint32_t value, unsigned) {
  // Counted before the switch, so a rejected write to IDR counts as well.
  if (offset / 4 < stores_.size()) ++stores_[offset / 4];
  switch (offset) {
    case hw::gpio::CRL:
      cr_[0] = value;
      decode_modes();
      break;
    case hw::gpio::CRH:
      cr_[1] = value;
      decode_modes();
      break;
    case hw::gpio::IDR:
      board_.complain(name_, "write to the read-only IDR");
      return;
    case hw::gpio::ODR:
      odr_ = static_cast<uint16_t>(value);
      break;
    case hw::gpio::BSRR:  // a bit both set and reset is set
      odr_ = static_cast<uint16_t>((odr_ & ~(value >> 16)) | (value & 0xFFFFu));
      break;
    case hw::gpio::BRR:
      odr_ = static_cast<uint16_t>(odr_ & ~(value & 0xFFFFu));
      break;
    case hw::gpio::LCKR:
      break;  // the lock sequence changes nothing this firmware relies on
    default:
      unimplemented(offset, "write");
      return;
  }
  // Mode changes need this as much as ODR changes: both can alter a pin's level. For a pulled
  // input, an ODR write switches the pull direction.
  update();
}

void GpioPort::drive(int pin, int level, const char* who) {
  const auto bit = static_cast<uint16_t>(1u << pin);
  // A negative level releases the pin, 0 drives it low and a positive one high. A released pin has
  // both bits clear, so driven_high_ stays a subset of driven_. The who pointer is used later in
  // complaints and must remain valid until then.
  driven_ = static_cast<uint16_t>(level < 0 ? driven_ & ~bit : driven_ | bit);
  driven_high_ = static_cast<uint16_t>(level > 0 ? driven_high_ | bit : driven_high_ & ~bit);
  ext_who_[pin] = who;
  update();
}

void GpioPort::on_change(int pin, std::function<void(bool)> fn) {
  listeners_[pin].push_back(std::move(fn));
  // update() skips notification for pins without this bit. Registering does not call fn with the
  // current level.
  listened_ |= static_cast<uint16_t>(1u << pin);
}

uint32_t Afio::read(uint32_t offset, unsigned) {
  switch (offset) {
    case hw::afio::EVCR:
      return evcr_;
    case hw::afio::MAPR:
      return mapr_;  // SWJ_CFG is write-only and reads as 0
    case hw::afio::EXTICR1:
    case hw::afio::EXTICR2:
    case hw::afio::EXTICR3:
    case hw::afio::EXTICR4:
      // Offsets 0x08 to 0x14 map to indexes 0 to 3.
      return exticr_[(offset - 0x08) / 4];
    case hw::afio::MAPR2:
      return mapr2_;
    default:
      return unimplemented(offset, "read");
  }
}

void Afio::write(uint32_t offset, uint32_t value, unsigned) {
  switch (offset) {
    case hw::afio::EVCR:
      evcr_ = value;
      break;
    case hw::afio::MAPR:
      // Bits 24-26 are split off so that they do not read back: writing 0x02000000 sets swj_ to 2
      // and leaves mapr_ 0.
      swj_ = (value >> 24) & 7u;
      mapr_ = value & ~(7u << 24);
      break;
    case hw::afio::EXTICR1:
    case hw::afio::EXTICR2:
    case hw::afio::EXTICR3:
    case hw::afio::EXTICR4:
      exticr_[(offset - 0x08) / 4] = value;
      break;
    case hw::afio::MAPR2:
      mapr2_ = value;
      break;
    default:
      unimplemented(offset, "write");
  }
}

}  // namespace board
