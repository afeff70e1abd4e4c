// Random key presses for the soak: the five keys (never the power key),
// short presses and long holds that auto-repeat, with gaps between them.
//
// The choice is a bounded random walk over the menus: on the main menu the
// keys that open sub-menus and walk the button ring are favoured; inside a
// sub-menu, the digital trigger menu or the trigger position mode the key that
// leaves it (Down past the bottom button, OK) gains weight with every key
// spent there, so the walk goes in and out instead of getting lost in one
// place or never leaving the main row.
#pragma once
#include <array>
#include <cstdint>
#include <random>

#include "board/keys.h"
#include "board/scope_board.h"

namespace soak {

enum class Place { Main, SubMenu, DigitMenu, TrigPosition };

class KeyWalker {
 public:
  static constexpr int kKeys = 5;  // ok, up, down, left, right

  KeyWalker(board::ScopeBoard& b, uint64_t seed) : board_(b), rng_(seed) {}
  // The place the keys work on now; read before each press.
  void set_place_probe(Place (*probe)()) { probe_ = probe; }
  // Each press on standard output, to retrace a failing run.
  void set_log(bool on) { log_ = on; }
  // First press at `at`, then one after another for ever.
  void start(board::Time at);
  // While paused no new press starts (one under way ends as planned).
  void pause(bool on) { paused_ = on; }

  uint64_t presses() const { return presses_; }
  uint64_t long_holds() const { return long_holds_; }
  const std::array<uint64_t, kKeys>& per_key() const { return per_key_; }
  static const char* key_name(int k);

 private:
  void press();
  int choose(Place p);
  board::Time uniform_ms(double lo, double hi);

  board::ScopeBoard& board_;
  std::mt19937_64 rng_;
  Place (*probe_)() = nullptr;
  Place last_place_ = Place::Main;
  int dwell_ = 0;
  int last_key_ = -1;
  bool log_ = false;
  bool paused_ = false;
  uint64_t presses_ = 0, long_holds_ = 0;
  std::array<uint64_t, kKeys> per_key_{};
};

}  // namespace soak
