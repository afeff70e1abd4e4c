// A 24C32 serial EEPROM at 7-bit address 0x50 (A2-A0 tied low): 4096 bytes,
// 32-byte pages, two address bytes, most significant first (its upper four
// bits are ignored).
//
// Write: address bytes, then data bytes into the page buffer; the address
// counter wraps inside the page, so a 33rd byte overwrites the first. The
// STOP starts the 5 ms write cycle, during which the chip acknowledges
// nothing (acknowledge polling); the bytes reach the array at its end, so a
// run that ends inside a write cycle leaves them unwritten. Losing the supply
// inside a write cycle (power_lost) leaves the cycle's bytes neither old nor
// new: the chip erases them before it programs them, and the model leaves
// them erased (0xFF); every byte of an earlier, finished cycle stays. A repeated START
// instead of the STOP discards the page buffer. A write of the address alone
// only sets the address counter.
// Read: the byte at the address counter, which then advances through the
// whole array (sequential read) until the master does not acknowledge.
// Random read = address write, repeated START, read.
// Trace: `eeprom W 0x0002 0x40` per byte when its write cycle starts,
// `eeprom R 0x0002 0x40` per byte driven onto the bus.
// The image file holds the 4096 bytes in address order.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "board/clock.h"
#include "board/i2c_slave.h"

namespace board {

class Board;

class Eeprom : public I2cSlave {
 public:
  static constexpr uint8_t kAddress = 0x50;
  static constexpr size_t kSize = 4096;
  static constexpr size_t kPageSize = 32;
  static constexpr Time kWriteCycle = 5 * kUnitsPerMs;

  explicit Eeprom(Board& b);
  ~Eeprom() override;

  // Connected to the bus or not (an absent chip acknowledges nothing).
  void set_present(bool present);
  // The supply is gone: a write cycle under way is cut short (see above).
  void power_lost();
  bool present() const { return present_; }
  bool writing() const { return cycle_event_ != 0; }
  uint16_t address_counter() const { return pointer_; }

  std::array<uint8_t, kSize>& contents() { return mem_; }
  const std::array<uint8_t, kSize>& contents() const { return mem_; }

  // Reads the image, or creates it blank (all 0xFF) when the file does not
  // exist. Returns an error text, empty on success; on error nothing changes.
  std::string open_image(const std::string& path);
  // Writes the contents back to the opened image (through a temporary file,
  // so a failed write leaves the old image whole). Error text or empty.
  std::string save_image() const;
  const std::string& image_path() const { return path_; }

  // I2cSlave
  void start() override;
  void stop() override;
  bool address(uint8_t byte) override;
  bool write(uint8_t byte) override;
  uint8_t read() override;
  void master_ack(bool ack) override;

 private:
  enum class State { Idle, AddrHigh, AddrLow, Data, Transmit, WaitStop };
  static std::string write_file(const std::string& path, const std::array<uint8_t, kSize>& data);

  Board& board_;
  std::array<uint8_t, kSize> mem_;
  bool present_ = true;
  State state_ = State::Idle;
  uint16_t pointer_ = 0;
  uint8_t addr_high_ = 0;
  std::vector<std::pair<uint16_t, uint8_t>> page_;  // bytes loaded, in order
  Clock::EventId cycle_event_ = 0;
  std::vector<std::pair<uint16_t, uint8_t>> cycle_;  // bytes of the write cycle under way
  std::string path_;
};

}  // namespace board
