// Hears every transaction on the I2C bus and answers nothing, so the real
// EEPROM's answers decide; at each STOP it tells whether the transaction
// read (its address byte asked for reading, as a random read's repeated
// START does) or only wrote.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>

#include "board/i2c_slave.h"

namespace support {

class I2cTransactions : public board::I2cSlave {
 public:
  explicit I2cTransactions(std::function<void(bool reading)> on_stop)
      : on_stop_(std::move(on_stop)) {}
  void start() override {}
  void stop() override {
    const bool reading = reading_;
    reading_ = false;
    on_stop_(reading);
  }
  bool address(uint8_t byte) override {
    reading_ = reading_ || (byte & 1u) != 0;
    return false;
  }
  bool write(uint8_t) override { return false; }
  uint8_t read() override { return 0xFF; }
  void master_ack(bool) override {}

 private:
  std::function<void(bool)> on_stop_;
  bool reading_ = false;
};

}  // namespace support
