// The device event trace: "<virtual time in us, 3 decimals> <device> <event...>".
#pragma once
#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "board/clock.h"

namespace board {

// Every device that writes trace lines.
inline constexpr std::array<std::string_view, 8> kTraceDevices = {"beep", "cpld", "eeprom", "i2c",
                                                                  "keys", "lcd",  "power",  "uart"};

class Trace {
 public:
  explicit Trace(const Clock& clock) : clock_(clock) {}
  ~Trace();
  // False when the file cannot be made; error() says why.
  bool open(const std::string& path);
  bool enabled() const { return out_ != nullptr; }
  // Only these devices' lines from now on (names from kTraceDevices); the LCD
  // alone writes millions of lines a minute.
  void only(const std::vector<std::string>& devices);
  void line(const char* device, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  // While set, `fn` sees every line (device, event) of every device, with or
  // without a file: a script waiting for a line. Empty: no watch.
  using Watch = std::function<void(std::string_view device, std::string_view event)>;
  void watch(Watch fn) { watch_ = std::move(fn); }
  void flush();
  // Flushes and closes the file; false when any line was lost, error() says why.
  bool close();
  // The first reason a write failed ("No space left on device"), else "".
  std::string error() const;

 private:
  const Clock& clock_;
  void note_failure();
  std::FILE* out_ = nullptr;
  int errno_ = 0;  // the first failure's
  std::vector<std::string> only_;
  Watch watch_;
};

}  // namespace board
