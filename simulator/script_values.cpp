/*
 * Reads single script words as durations, frequencies, voltages, integers and bytes. The three
 * parsers that take a unit share split_decimal, which reads the number and hands back whatever
 * follows it as a suffix for the caller to accept or reject; integers and hex bytes walk their own
 * digits. No state is kept between calls. Success leaves error untouched, so callers must go by
 * the return value and not by the message.
 */
#include "script_values.h"

#include <cmath>

namespace sim {

namespace {

// A decimal number as written: integer mantissa and the count of digits
// after the point, so durations convert to time units without rounding.
struct Decimal {
  uint64_t mantissa = 0;
  int frac_digits = 0;
  bool negative = false;
  // Points into the caller's word, so a Decimal must not outlive it.
  std::string_view suffix;
  // Goes through floating point, which suits frequencies and volts; parse_duration works from the
  // integer fields instead. For "2.5" the mantissa is 25 with one fractional digit, giving 25 /
  // 10.
  double value() const {
    const double v = static_cast<double>(mantissa) / std::pow(10.0, frac_digits);
    return negative ? -v : v;
  }
};

// Eighteen digits stay below 10^18, which fits a uint64_t, so the mantissa cannot wrap.
constexpr int kMaxDigits = 18;

std::optional<Decimal> split_decimal(std::string_view word, bool allow_sign, std::string& error) {
  Decimal d;
  size_t i = 0;
  if (allow_sign && i < word.size() && (word[i] == '-' || word[i] == '+')) {
    d.negative = word[i] == '-';
    ++i;
  }
  int digits = 0;
  bool point = false, any = false;
  for (; i < word.size(); ++i) {
    const char c = word[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    // A second point also ends the number here: "1.2.3" leaves ".3" as the suffix, which no caller
    // accepts as a unit.
    if (c < '0' || c > '9') break;
    any = true;
    // Zeros after the point must still be counted, or the scale is lost: "0.05" becomes mantissa 5
    // with two fractional digits. A plain "0" passes because any is already set.
    if (d.mantissa == 0 && c == '0' && !point) continue;  // leading zeros carry nothing
    if (++digits > kMaxDigits) {
      error = "too many digits in \"" + std::string(word) + "\"";
      return std::nullopt;
    }
    d.mantissa = d.mantissa * 10 + static_cast<uint64_t>(c - '0');
    if (point) ++d.frac_digits;
  }
  if (!any) {
    error = "\"" + std::string(word) + "\" is not a number";
    return std::nullopt;
  }
  d.suffix = word.substr(i);
  return d;
}

}  // namespace

std::optional<board::Time> parse_duration(std::string_view word, std::string& error) {
  auto d = split_decimal(word, false, error);
  if (!d) return std::nullopt;
  uint64_t per = 0;
  if (d->suffix == "us")
    per = board::kUnitsPerUs;
  else if (d->suffix == "ms")
    per = board::kUnitsPerMs;
  else if (d->suffix == "s")
    per = board::kUnitsPerSecond;
  else {
    error = d->suffix.empty() ? "duration \"" + std::string(word) + "\" needs a unit (us, ms or s)"
                              : "unknown duration unit \"" + std::string(d->suffix) + "\" in \"" +
                                    std::string(word) + "\" (us, ms or s)";
    return std::nullopt;
  }
  // An 18-digit mantissa times the unit can exceed 64 bits, hence the 128-bit arithmetic. Adding
  // half the scale before dividing rounds a half upwards: "1.5s" is (15 * per + 5) / 10.
  unsigned __int128 scale = 1;
  for (int i = 0; i < d->frac_digits; ++i) scale *= 10;
  const unsigned __int128 units =
      (static_cast<unsigned __int128>(d->mantissa) * per + scale / 2) / scale;
  // A million seconds is far beyond any run and keeps sums of durations safe.
  if (units > static_cast<unsigned __int128>(1000000) * board::kUnitsPerSecond) {
    error = "duration \"" + std::string(word) + "\" is too long";
    return std::nullopt;
  }
  return static_cast<board::Time>(units);
}

std::optional<double> parse_frequency(std::string_view word, std::string& error) {
  auto d = split_decimal(word, false, error);
  if (!d) return std::nullopt;
  std::string_view s = d->suffix;
  // Dropping "Hz" first lets "2.5k" and "2.5kHz" take the same path to 2500, and leaves "50Hz"
  // with an empty suffix and a multiplier of 1.
  if (s.size() >= 2 && s.substr(s.size() - 2) == "Hz") s.remove_suffix(2);
  double mult = 1;
  if (s == "k")
    mult = 1e3;
  else if (s == "M")
    mult = 1e6;
  else if (!s.empty()) {
    error = "unknown frequency suffix \"" + std::string(d->suffix) + "\" in \"" +
            std::string(word) + "\" (k or M)";
    return std::nullopt;
  }
  return d->value() * mult;
}

std::optional<double> parse_volts(std::string_view word, std::string& error) {
  auto d = split_decimal(word, true, error);
  if (!d) return std::nullopt;
  if (d->suffix.empty() || d->suffix == "V") return d->value();
  if (d->suffix == "mV") return d->value() / 1000.0;
  error = "unknown voltage unit \"" + std::string(d->suffix) + "\" in \"" + std::string(word) +
          "\" (V or mV)";
  return std::nullopt;
}

std::optional<uint32_t> parse_unsigned(std::string_view word, uint32_t max, std::string& error) {
  int base = 10;
  std::string_view digits = word;
  // Needs at least one character after the prefix, so a bare "0x" stays decimal and is refused at
  // the x.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
    base = 2;
    digits.remove_prefix(2);
  }
  if (digits.empty()) {
    error = "\"" + std::string(word) + "\" is not a number";
    return std::nullopt;
  }
  uint64_t v = 0;
  for (char c : digits) {
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    // The digit is compared with the base in use, which refuses "0b12" at the 2 and "1f" at the f.
    if (digit < 0 || digit >= base) {
      error = "\"" + std::string(word) + "\" is not a number";
      return std::nullopt;
    }
    v = v * base + static_cast<uint64_t>(digit);
    // Checked after every digit, so v is at most a 32-bit value before the next multiplication and
    // a very long word cannot wrap round into range.
    if (v > max) {
      error = std::string(word) + " is out of range (0 to " + std::to_string(max) + ")";
      return std::nullopt;
    }
  }
  return static_cast<uint32_t>(v);
}

bool parse_hex_bytes(std::string_view word, std::vector<uint8_t>& out, std::string& error) {
  std::string_view digits = word;
  // Unlike parse_unsigned, this strips a bare "0x" too; the empty rest is then refused below.
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits.remove_prefix(2);
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (digits.empty() || digits.size() % 2 != 0) {
    error = "\"" + std::string(word) + "\" is not a whole number of hex bytes";
    return false;
  }
  // Gathered apart from out, so a bad digit halfway through a word leaves the caller's bytes as
  // they were.
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int hi = nibble(digits[i]), lo = nibble(digits[i + 1]);
    if (hi < 0 || lo < 0) {
      error = "\"" + std::string(word) + "\" is not hex";
      return false;
    }
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
  return true;
}

}  // namespace sim
