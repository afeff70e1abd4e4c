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

#include "device.h"

namespace board {

enum class PinMode : uint8_t { Analog, Floating, PullUp, PullDown, OutPP, OutOD, AfPP, AfOD };

class GpioPort : public Device {
 public:
  GpioPort(Board& b, char letter);
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;

  char letter() const { return letter_; }
  PinMode mode(int pin) const;
  bool is_output(int pin) const;
  bool level(int pin) const { return (wire_ >> pin) & 1u; }
  uint16_t levels() const { return wire_; }
  uint16_t odr() const { return odr_; }
  uint32_t crl() const { return cr_[0]; }
  uint32_t crh() const { return cr_[1]; }
  // A device drives the pin (0 or 1) or lets it go (-1).
  void drive(int pin, int level, const char* who);
  // Called with the new wire level whenever it changes.
  void on_change(int pin, std::function<void(bool)> fn);
  // Counts of stores per register, for the bus-level tests and benchmarks.
  uint64_t stores(uint32_t offset) const { return stores_[offset / 4]; }

 private:
  void update();
  char letter_;
  std::array<uint32_t, 2> cr_{0x44444444u, 0x44444444u};
  uint16_t odr_ = 0;
  uint16_t wire_ = 0;
  std::array<int8_t, 16> ext_{};
  std::array<const char*, 16> ext_who_{};
  std::array<std::vector<std::function<void(bool)>>, 16> listeners_;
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
