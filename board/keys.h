// The five keys as the CPLD's key register (9) reads them: one line per key,
// low while held. Codes for Cpld::set_keys().
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace board {

enum class Key : uint8_t { Ok = 15, Up = 23, Down = 27, Right = 29, Left = 30, None = 31 };

// `ok`, `up`, `down`, `left`, `right`, as the script names them.
constexpr std::optional<Key> key_from_name(std::string_view name) {
  if (name == "ok") return Key::Ok;
  if (name == "up") return Key::Up;
  if (name == "down") return Key::Down;
  if (name == "left") return Key::Left;
  if (name == "right") return Key::Right;
  return std::nullopt;
}

constexpr uint8_t key_code(Key k) { return static_cast<uint8_t>(k); }

}  // namespace board
