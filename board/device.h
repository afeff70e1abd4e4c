// Base of every memory-mapped device model.
#pragma once
#include <cstdint>
#include <string>

namespace board {

class Board;

class Device {
 public:
  Device(Board& board, std::string name) : board_(board), name_(std::move(name)) {}
  virtual ~Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::string& name() const { return name_; }
  // `offset` is relative to the block base; `size` is 1, 2 or 4 bytes.
  virtual uint32_t read(uint32_t offset, unsigned size) = 0;
  virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;

 protected:
  // An access to a register the model does not implement is an error.
  uint32_t unimplemented(uint32_t offset, const char* what);
  Board& board_;
  std::string name_;
};

}  // namespace board
