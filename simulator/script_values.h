// The value words of the script language: durations, frequencies, volts,
// bytes. Each parser returns nothing and fills `error` on a bad word.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/clock.h"

namespace sim {

// `100us`, `20ms`, `1.5s`: decimal digits (no sign, no exponent) and a unit.
// Exact in board time units; a value finer than one unit is rounded to the
// nearest unit.
std::optional<board::Time> parse_duration(std::string_view word, std::string& error);

// Hz with an optional `k` or `M` multiplier and an optional `Hz`: `50`,
// `2.5k`, `1MHz`.
std::optional<double> parse_frequency(std::string_view word, std::string& error);

// Volts, optionally signed, with an optional `V` or `mV`: `3`, `-0.5`, `250mV`.
std::optional<double> parse_volts(std::string_view word, std::string& error);

// An unsigned integer, decimal or with `0x`/`0b`, at most `max`.
std::optional<uint32_t> parse_unsigned(std::string_view word, uint32_t max, std::string& error);

// One `send` word: pairs of hex digits, optionally led by `0x` (`5B`, `0x5b`,
// `5B500100`), appended to `out`.
bool parse_hex_bytes(std::string_view word, std::vector<uint8_t>& out, std::string& error);

}  // namespace sim
