// Progress on standard error: across repeated captures (also into a file or
// pipe, one line per capture), and within each capture the bytes, the rate
// and the time left (on a terminal only, redrawn in place).
#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace zelvik3::pc {

class ProgressBar {
 public:
  using Clock = std::chrono::steady_clock;
  ProgressBar(std::ostream& err, int count, bool tty) : err_(err), count_(count), tty_(tty) {}

  // Within capture `done` + 1: `got` of `total` bytes.
  void update(int done, std::size_t got, std::size_t total, Clock::time_point now = Clock::now());
  void capture_done(int done);
  // Makes room for a line on standard output.
  void clear();
  void finish();

 private:
  void draw(int done, double part, const std::string& detail);
  std::ostream& err_;
  int count_;
  bool tty_;
  bool drawn_ = false;
  std::string last_;
  Clock::time_point started_{};
  std::size_t started_at_ = 0;
};

// "12.3 kB", "1.50 MB": bytes in units of 1000.
std::string bytes_text(double bytes);

}  // namespace zelvik3::pc
