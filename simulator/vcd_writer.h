// A Value Change Dump of the board's pins, for GTKWave or PulseView: the LCD
// bus, the CPLD bus, I2C, the USART lines, the five keys and the power key,
// the power latch and the beeper, with the virtual time as the time scale
// (1 ns). Pins are read where they change; I2C and USART lines are drawn
// from their models' conditions, bytes and bit periods (their models work
// per byte). Those come in ahead of time (a USART frame as it starts) or
// behind it (an I2C byte once its acknowledge is known), so changes wait a
// little in a buffer and leave it in time order.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "model_hooks.h"
#include "board/scope_board.h"

namespace sim {

class VcdWriter {
 public:
  VcdWriter(board::ScopeBoard& b, ModelHooks& hooks) : board_(b), hooks_(hooks) {}
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // Signal and group names for --vcd-signals.
  static std::string known_names();
  // `signals`: comma-separated names of signals or groups, empty for all.
  // Empty on success, else what is wrong.
  std::string open(const std::string& path, const std::string& signals);
  // Writes what is buffered and closes the file; false if writing failed.
  bool close();
  // Why writing failed ("No space left on device"), else "".
  std::string error() const { return error_; }

 private:
  struct Change {
    board::Time at;
    uint32_t seq;
    uint16_t signal;
    bool value;
    bool operator>(const Change& o) const { return at != o.at ? at > o.at : seq > o.seq; }
  };
  int add_signal(const std::string& name, bool initial);
  void set(int signal, bool value) { set_at(board_.clock().now(), signal, value); }
  void set_at(board::Time at, int signal, bool value);
  void flush(board::Time upto);
  void watch_pin(char port, int pin, const std::string& name);
  void wire_i2c();
  void wire_uart();
  void wire_keys();

  board::ScopeBoard& board_;
  ModelHooks& hooks_;
  std::FILE* out_ = nullptr;
  std::string path_;
  std::vector<std::string> wanted_;
  struct Signal {
    std::string name, id;
    bool value;
  };
  std::vector<Signal> signals_;
  std::vector<Change> heap_;  // min-heap by time
  uint32_t seq_ = 0;
  board::Time horizon_ = 0;    // how far behind the clock changes may still arrive
  uint64_t last_written_ = 0;  // ns, the last time line (the header writes the first)
  bool failed_ = false;
  std::string error_;
  int scl_ = -1, sda_ = -1, tx_ = -1, rx_ = -1;
};

}  // namespace sim
