// GPIO ports and AFIO. A pin's wire level comes from the port when it is an
// output, else from a device that drives it, else from the pull resistor
// selected through ODR; a floating undriven input reads low. A push-pull
// output and a device driving the same pin is contention, and a complaint.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/device.h"

namespace board {

enum class PinMode : uint8_t { Analog, Floating, PullUp, PullDown, OutPP, OutOD, AfPP, AfOD };

class GpioPort : public Device {
 public:
  GpioPort(Board& b, char letter);
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;

  char letter() const { return letter_; }
  PinMode mode(int pin) const {
    const PinMode m = modes_[pin];
    if (m == PinMode::PullDown && ((odr_ >> pin) & 1u))
      return PinMode::PullUp;  // ODR picks the pull
    return m;
  }
  bool is_output(int pin) const { return ((push_pull_ | open_drain_) >> pin) & 1u; }
  // Pins in general-purpose push-pull output mode, one bit each.
  uint16_t general_push_pull() const { return general_pp_; }
  bool level(int pin) const { return (wire_ >> pin) & 1u; }
  uint16_t levels() const { return wire_; }
  uint16_t odr() const { return odr_; }
  uint32_t crl() const { return cr_[0]; }
  uint32_t crh() const { return cr_[1]; }
  // A device drives the pin (0 or 1) or lets it go (-1).
  void drive(int pin, int level, const char* who);
  // Called with the new wire level whenever it changes.
  void on_change(int pin, std::function<void(bool)> fn);
  // Called when the microcontroller reads the input register, before the
  // value is taken: a device may settle its lines or object to the moment.
  void on_input_read(std::function<void()> fn) { input_read_ = std::move(fn); }
  // Counts of stores per register, for the bus-level tests and benchmarks.
  uint64_t stores(uint32_t offset) const { return stores_[offset / 4]; }

 private:
  void update();
  // Out of line: the common update has neither.
  [[gnu::noinline, gnu::cold]] void complain_fights(uint16_t fights);
  [[gnu::noinline]] void notify(uint16_t changed, uint16_t w);
  void decode_modes();
  char letter_;
  std::array<uint32_t, 2> cr_{0x44444444u, 0x44444444u};
  uint16_t odr_ = 0;
  uint16_t wire_ = 0;
  // CRL/CRH decoded once per write, one bit per pin: push-pull outputs
  // (general or alternate), open-drain outputs, and inputs with a pull
  // resistor; every other pin is an input that only a device can raise.
  uint16_t push_pull_ = 0, open_drain_ = 0, pulled_ = 0, general_pp_ = 0;
  std::array<PinMode, 16> modes_{};  // a pulled input is PullDown here; mode() applies ODR
  // Pins a device drives, and which of those it drives high.
  uint16_t driven_ = 0, driven_high_ = 0;
  std::array<const char*, 16> ext_who_{};
  std::array<std::vector<std::function<void(bool)>>, 16> listeners_;
  uint16_t listened_ = 0;  // pins with a listener: the data lines mostly have none
  std::function<void()> input_read_;
  std::array<uint64_t, 7> stores_{};
};

class Afio : public Device {
 public:
  explicit Afio(Board& b) : Device(b, "afio") {}
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;
  uint32_t swj_cfg() const { return swj_; }
  bool tim3_full_remap() const { return ((mapr_ >> 10) & 3u) == 3u; }

 private:
  uint32_t evcr_ = 0, mapr_ = 0, swj_ = 0, mapr2_ = 0;
  std::array<uint32_t, 4> exticr_{};
};

}  // namespace board
