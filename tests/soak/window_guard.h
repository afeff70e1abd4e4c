// Guards the open windows on the panel against foreign drawing.
//
// The rule: a window is open while its rectangle is registered as a clip
// object (the menus, the trigger info strip, the colour picker strip, the
// correction panel all register theirs). Only the key handler that runs for a
// key event draws windows: it opens, redraws and closes them. So outside a
// key handler no pixel may be stored inside any registered rectangle, edges
// included; the traces, cursors, grid repairs, frame rate and battery, which
// the main loop draws between key events, must all ask the clip objects
// first. The one exception is the trace area's frame (the rectangle's border
// from (leftLimit, lowerLimit + 5) to (rightLimit, upperLimit - 5)): some
// clip rectangles reach onto it (the trigger info strip's top row, windows at
// the right edge), no window draws it, and the measurement cursors mark
// their columns with ticks on it. A second check keeps the bookkeeping honest: once a key handler
// returns with a clipping sub-menu active, that menu's window must be
// registered with its own rectangle and identifier, else it is drawn
// unprotected.
//
// Which code runs inside a key handler is known by wrapping the active key
// handler `pMNU`: the wrapper calls the real one and, when the handler
// installs another (the trigger position mode does), wraps that one in turn.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "User_Interface.h"

namespace soak {

struct Violation {
  std::string what;
  int x = -1, y = -1;
};

class WindowGuard {
 public:
  // Installs the wrapper; `on_key` runs after every key handler returns.
  explicit WindowGuard(std::function<void()> on_key);
  ~WindowGuard();
  WindowGuard(const WindowGuard&) = delete;
  WindowGuard& operator=(const WindowGuard&) = delete;

  // Wraps a handler that was installed outside a key handler.
  void rewrap();
  // Every pixel stored by the panel, in screen coordinates.
  void pixel(int x, int y);
  // The firmware's own key handler, whatever it wraps.
  void (*handler() const)(void) { return real_; }
  bool in_handler() const { return depth_ > 0; }

  uint64_t handler_calls() const { return calls_; }
  uint64_t checked_pixels() const { return checked_; }
  // Clip identifiers seen registered (bit n for identifier n < 32).
  uint32_t seen_clip_ids() const { return seen_ids_; }
  // The first violation; the callback runs on each.
  const Violation* first() const { return has_violation_ ? &first_ : nullptr; }
  void on_violation(std::function<void(const Violation&)> fn) { on_violation_ = std::move(fn); }

 private:
  static void trampoline();
  void call();
  void check_active_menu();
  void report(Violation v);

  void (*real_)(void) = nullptr;
  std::function<void()> on_key_;
  std::function<void(const Violation&)> on_violation_;
  int depth_ = 0;
  uint64_t calls_ = 0, checked_ = 0;
  uint32_t seen_ids_ = 0;
  bool has_violation_ = false;
  Violation first_;
};

}  // namespace soak
