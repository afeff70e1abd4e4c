// A window's keys as one table: each row holds its keys, how the help names
// them, what the help says and the window's action, so the help overlay is
// drawn from the very rows the key handler looks up. Used by zelvik3-pc's
// live view and the simulator's window; each has its own actions.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zelvik3::host {

// One key of a row: its SDL key code (0 ends the row's list), the value the
// action gets (a channel, a step, a key number), and whether only Shift with
// it counts (SDL gives '?' as Shift and '/').
struct BoundKey {
  int32_t code = 0;
  int arg = 0;
  bool shift_only = false;
};

template <typename Action>
struct KeyRow {
  const char* keys;  // as the help writes them
  const char* help;
  std::array<BoundKey, 6> bound;
  Action action;
  bool both_edges = false;  // the action hears the key going up too
};

template <typename Action>
struct KeyHit {
  const KeyRow<Action>* row = nullptr;
  int arg = 0;
  explicit operator bool() const { return row != nullptr; }
};

// The row (and its key's value) that `code` triggers with Shift held or not.
template <typename Action>
KeyHit<Action> find_key(std::span<const KeyRow<Action>> table, int32_t code, bool shift) {
  for (const KeyRow<Action>& row : table)
    for (const BoundKey& k : row.bound) {
      if (k.code == 0) break;
      if (k.code == code && (shift || !k.shift_only)) return {&row, k.arg};
    }
  return {};
}

}  // namespace zelvik3::host
