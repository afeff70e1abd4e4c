/*
 * Writes timestamped device lines to a text file and passes the bare events to an optional
 * watcher. The first failure stays in errno_, so callers need not check each line and close()
 * gives the verdict for the whole run.
 */
#include "board/trace.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstring>

namespace board {

Trace::~Trace() { close(); }

bool Trace::open(const std::string& path) {
  out_ = std::fopen(path.c_str(), "w");
  errno_ = out_ == nullptr ? errno : 0;
  return out_ != nullptr;
}

void Trace::note_failure() {
  // EIO stands in when errno is 0, since a stored 0 would read as success.
  if (errno_ == 0 && std::ferror(out_)) errno_ = errno != 0 ? errno : EIO;
}

std::string Trace::error() const { return errno_ == 0 ? std::string() : std::strerror(errno_); }

bool Trace::close() {
  if (out_ == nullptr) return errno_ == 0;
  if (std::fflush(out_) != 0 && errno_ == 0) errno_ = errno;
  note_failure();
  if (std::fclose(out_) != 0 && errno_ == 0) errno_ = errno;
  out_ = nullptr;
  return errno_ == 0;
}

void Trace::only(const std::vector<std::string>& devices) { only_ = devices; }

void Trace::line(const char* device, const char* fmt, ...) {
  // The watcher comes before the file check and the device filter, so it gets every event, cut to
  // 127 characters by the buffer.
  if (watch_) {
    char event[128];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(event, sizeof event, fmt, ap);
    va_end(ap);
    watch_(device, event);
  }
  if (out_ == nullptr) return;
  if (!only_.empty()) {
    bool wanted = false;
    for (const std::string& d : only_) wanted = wanted || d == device;
    if (!wanted) return;
  }
  // Whole microseconds and thousandths from integer units: no rounding drift.
  const Time t = clock_.now();
  const uint64_t whole = t / kUnitsPerUs;
  // Truncates: a remainder of a quarter of kUnitsPerUs prints as .250.
  const uint64_t milli = (t % kUnitsPerUs) * 1000u / kUnitsPerUs;
  std::fprintf(out_, "%" PRIu64 ".%03" PRIu64 " %s ", whole, milli, device);
  va_list ap;
  // The list is started afresh, as formatting for the watcher uses up its own.
  va_start(ap, fmt);
  std::vfprintf(out_, fmt, ap);
  va_end(ap);
  std::fputc('\n', out_);
  note_failure();
}

void Trace::flush() {
  if (out_ != nullptr && std::fflush(out_) != 0) note_failure();
}

}  // namespace board
