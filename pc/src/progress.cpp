/*
 * Turns byte counts and finished captures into one status line. On a terminal the line is redrawn
 * in place; elsewhere update writes nothing and capture_done writes a line per capture if several
 * were asked for. The rate is measured from a starting point that capture_done resets.
 */
#include "progress.hpp"

#include <cmath>
#include <cstdio>

namespace zelvik3::pc {

std::string bytes_text(double bytes) {
  char b[32];
  if (bytes < 1000) {
    std::snprintf(b, sizeof b, "%.0f B", bytes);
  } else if (bytes < 1e6) {
    std::snprintf(b, sizeof b, "%.1f kB", bytes / 1e3);
  } else {
    std::snprintf(b, sizeof b, "%.2f MB", bytes / 1e6);
  }
  return b;
}

void ProgressBar::update(int done, std::size_t got, std::size_t total, Clock::time_point now) {
  if (!tty_ || total == 0) return;
  // Restarts the measurement on a new capture or when the byte count falls, so earlier bytes do
  // not distort the rate.
  if (got == 0 || started_ == Clock::time_point{} || got < started_at_) {
    started_ = now;
    started_at_ = got;
  }
  std::string detail =
      bytes_text(static_cast<double>(got)) + " of " + bytes_text(static_cast<double>(total));
  const double seconds = std::chrono::duration<double>(now - started_).count();
  // Waits 50 ms for a usable rate, which also avoids dividing by zero. With 5000 of 20000 bytes
  // after 2 s it shows 2.5 kB/s and 6.0 s left.
  if (seconds > 0.05 && got > started_at_) {
    const double rate = static_cast<double>(got - started_at_) / seconds;
    char b[64];
    std::snprintf(b, sizeof b, ", %s/s, %.1f s left", bytes_text(rate).c_str(),
                  static_cast<double>(total - got) / rate);
    detail += b;
  }
  draw(done, static_cast<double>(got) / static_cast<double>(total), detail);
}

void ProgressBar::capture_done(int done) {
  started_ = {};
  if (count_ <= 1 && !tty_) return;
  draw(done, 0, "");
  if (!tty_) err_ << "\n" << std::flush;
}

void ProgressBar::clear() {
  if (tty_ && drawn_) err_ << "\r\033[K" << std::flush;
  // Forgetting the line makes the next draw repaint it even if its text is unchanged.
  last_.clear();
}

void ProgressBar::finish() {
  if (tty_ && drawn_) err_ << "\n" << std::flush;
  drawn_ = false;
}

void ProgressBar::draw(int done, double part, const std::string& detail) {
  constexpr int kWidth = 30;
  // Capture 2 of 4, half received, gives 0.375: 11 of 30 marks and 37%.
  const double f = (done + part) / count_;
  const int filled = static_cast<int>(f * kWidth);
  const int percent = static_cast<int>(f * 100);
  std::string line = "capturing [" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(kWidth - filled), '-') + "] ";
  if (count_ > 1) line += std::to_string(done) + "/" + std::to_string(count_) + " ";
  line += std::to_string(percent) + "%";
  if (!detail.empty()) line += "  " + detail;
  if (tty_) {
    if (line == last_) return;
    err_ << "\r\033[K";
  }
  last_ = line;
  drawn_ = true;
  err_ << line << std::flush;
}

}  // namespace zelvik3::pc
