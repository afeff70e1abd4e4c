// The device event trace: "<virtual time in us, 3 decimals> <device> <event...>".
#pragma once
#include <cstdio>
#include <string>

#include "clock.h"

namespace board {

class Trace {
 public:
  explicit Trace(const Clock& clock) : clock_(clock) {}
  ~Trace();
  bool open(const std::string& path);
  bool enabled() const { return out_ != nullptr; }
  void line(const char* device, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void flush();

 private:
  const Clock& clock_;
  std::FILE* out_ = nullptr;
};

}  // namespace board
