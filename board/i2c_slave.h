// A device on the I2C bus as the master sees it, one call per bus event.
// Every slave hears every event and answers only while it is addressed; the
// bus is open-drain, so the master reads the AND of what the slaves drive.
#pragma once
#include <cstdint>

namespace board {

class I2cSlave {
 public:
  virtual ~I2cSlave() = default;
  // START or repeated START.
  virtual void start() = 0;
  virtual void stop() = 0;
  // The address byte (7-bit address and R/W bit); true acknowledges it.
  virtual bool address(uint8_t byte) = 0;
  // A byte from the master; true acknowledges it.
  virtual bool write(uint8_t byte) = 0;
  // The byte the slave drives for the master to read (0xFF: it lets SDA go).
  virtual uint8_t read() = 0;
  // The master's acknowledge (true) or not-acknowledge after a read byte.
  virtual void master_ack(bool ack) = 0;
};

}  // namespace board
