/*
 * Holds the scope's voltage and time scales as two tables and converts between row numbers, typed
 * text and labels. The parsers take either a bare row number or a value with a unit. A value is
 * lowered and stripped of blanks, split by with_unit, turned into whole microvolts or nanoseconds
 * by scaled_decimal and looked up for an exact match, so no floating-point comparison is involved.
 * si_text separately formats measured values with a prefix.
 */
#include "scales.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace zelvik3::pc {
namespace {

// A row's position is the number that parse_vdiv returns, so the order matters. The middle figure
// is the last divided by 25, as in 10'000 / 25 = 400.
constexpr std::array<VdivRow, kVdivRows> kVdiv = {{
    {"10mV/Div", 400, 10'000},
    {"20mV/Div", 800, 20'000},
    {"50mV/Div", 2'000, 50'000},
    {"0.1 V/Div", 4'000, 100'000},
    {"0.2 V/Div", 8'000, 200'000},
    {"0.5 V/Div", 20'000, 500'000},
    {"1.0 V/Div", 40'000, 1'000'000},
    {"2.0 V/Div", 80'000, 2'000'000},
    {"5.0 V/Div", 200'000, 5'000'000},
    {"10 V/Div", 400'000, 10'000'000},
    {"20 V/Div", 800'000, 20'000'000},
    {"50 V/Div", 2'000'000, 50'000'000},
}};

// Positions serve as row numbers here too, and the last figure is the middle one divided by 25.
constexpr std::array<TimeBaseRow, kTimeBaseRows> kTimeBase = {{
    {"250ns/Div", 250, 10},
    {"500ns/Div", 500, 20},
    {"1us/Div", 1'000, 40},
    {"2us/Div", 2'000, 80},
    {"5us/Div", 5'000, 200},
    {"10us/Div", 10'000, 400},
    {"20us/Div", 20'000, 800},
    {"50us/Div", 50'000, 2'000},
    {"100us/Div", 100'000, 4'000},
    {"200us/Div", 200'000, 8'000},
    {"500us/Div", 500'000, 20'000},
    {"1ms/Div", 1'000'000, 40'000},
    {"2ms/Div", 2'000'000, 80'000},
    {"5ms/Div", 5'000'000, 200'000},
    {"10ms/Div", 10'000'000, 400'000},
    {"20ms/Div", 20'000'000, 800'000},
    {"50ms/Div", 50'000'000, 2'000'000},
    {"0.1 S/Div", 100'000'000, 4'000'000},
    {"0.2 S/Div", 200'000'000, 8'000'000},
    {"0.5 S/Div", 500'000'000, 20'000'000},
    {"1 S/Div", 1'000'000'000, 40'000'000},
}};

// "0.5 V/Div" becomes "0.5v". A bare "/div" is left as it is and later fails for want of a known
// unit.
std::string lower_without_blanks(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  if (out.size() > 4 && out.ends_with("/div")) out.resize(out.size() - 4);
  return out;
}

std::optional<int> parse_index(std::string_view s, int rows) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Overflow, trailing characters and numbers past the last row all give nullopt.
  if (ec != std::errc{} || p != s.data() + s.size() || v < 0 || v >= rows) return std::nullopt;
  return v;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// "0.5" with `scale` 1000 -> 500; nullopt on anything but digits and one dot.
std::optional<std::int64_t> scaled_decimal(std::string_view s, std::int64_t scale) {
  std::int64_t whole = 0, frac = 0, frac_scale = 1;
  bool dot = false, any = false;
  for (char c : s) {
    if (c == '.' && !dot) {
      dot = true;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      any = true;
      if (!dot) {
        whole = whole * 10 + (c - '0');
        // Together with the nine-digit limit on the fraction, this keeps the products below within
        // 64 bits for scales up to 1'000'000'000. Fraction digits after the ninth are checked but
        // not counted.
        if (whole > 1'000'000'000) return std::nullopt;
      } else if (frac_scale < 1'000'000'000) {
        frac = frac * 10 + (c - '0');
        frac_scale *= 10;
      }
    } else {
      return std::nullopt;
    }
  }
  if (!any) return std::nullopt;
  std::int64_t scaled_frac = frac * scale;
  // Refuses what is not a whole number of the small unit: with scale 1000, "0.5" gives 5000 / 10 =
  // 500, but "0.0005" gives 5000 / 10000 and fails.
  if (scaled_frac % frac_scale != 0) return std::nullopt;
  return whole * scale + scaled_frac / frac_scale;
}

// Splits "12.5ms" into the number and its unit; nullopt for an unknown unit.
template <std::size_t N>
std::optional<std::int64_t> with_unit(
    std::string_view s, const std::array<std::pair<const char*, std::int64_t>, N>& units) {
  // The first matching suffix decides, so longer units must come before the ones they end with:
  // were "v" tried before "mv", "10mv" would leave "10m" and be refused.
  for (const auto& [unit, scale] : units) {
    std::string_view u(unit);
    if (s.size() > u.size() && s.ends_with(u)) {
      return scaled_decimal(s.substr(0, s.size() - u.size()), scale);
    }
  }
  return std::nullopt;
}

}  // namespace

// A negative index turns into a huge one in the cast, so at() throws std::out_of_range for it as
// for one past the end.
const VdivRow& vdiv_row(int index) { return kVdiv.at(static_cast<std::size_t>(index)); }
const TimeBaseRow& time_base_row(int index) {
  return kTimeBase.at(static_cast<std::size_t>(index));
}

std::optional<int> parse_vdiv(std::string_view text) {
  // Bare digits are a row number, not volts: "5" picks the 0.5 V row, while "5V" picks row 8.
  if (all_digits(text)) return parse_index(text, kVdivRows);
  static constexpr std::array<std::pair<const char*, std::int64_t>, 3> kUnits = {
      {{"mv", 1'000}, {"uv", 1}, {"v", 1'000'000}}};
  auto uv = with_unit(lower_without_blanks(text), kUnits);
  if (!uv) return std::nullopt;
  for (int i = 0; i < kVdivRows; ++i) {
    if (kVdiv[static_cast<std::size_t>(i)].per_div_uv == *uv) return i;
  }
  return std::nullopt;
}

std::optional<int> parse_time_base(std::string_view text) {
  // Here too "10" means row 10, 500us/Div, whereas "10ms" finds row 14.
  if (all_digits(text)) return parse_index(text, kTimeBaseRows);
  static constexpr std::array<std::pair<const char*, std::int64_t>, 4> kUnits = {
      {{"ns", 1}, {"us", 1'000}, {"ms", 1'000'000}, {"s", 1'000'000'000}}};
  auto ns = with_unit(lower_without_blanks(text), kUnits);
  if (!ns) return std::nullopt;
  for (int i = 0; i < kTimeBaseRows; ++i) {
    if (kTimeBase[static_cast<std::size_t>(i)].label_ns == *ns) return i;
  }
  return std::nullopt;
}

std::string vdiv_choices() {
  std::string s;
  for (int i = 0; i < kVdivRows; ++i) {
    s += std::to_string(i) + " \"" + kVdiv[static_cast<std::size_t>(i)].label + "\"";
    if (i + 1 < kVdivRows) s += ", ";
  }
  return s;
}

std::string time_base_choices() {
  std::string s;
  for (int i = 0; i < kTimeBaseRows; ++i) {
    s += std::to_string(i) + " \"" + kTimeBase[static_cast<std::size_t>(i)].label + "\"";
    if (i + 1 < kTimeBaseRows) s += ", ";
  }
  return s;
}

std::string si_text(double v, const char* unit, const char* micro) {
  if (std::isnan(v)) return "-";
  const struct {
    double scale;
    const char* prefix;
  } prefixes[] = {{1e9, "G"}, {1e6, "M"}, {1e3, "k"}, {1, ""}, {1e-3, "m"}, {1e-6, micro}};
  const double mag = std::fabs(v);
  double scale = 1e-9;
  const char* prefix = "n";  // and below
  for (const auto& p : prefixes) {
    // The limit lies just under each prefix, so four digits do not round up to "1000.": 999.7
    // prints as 0.9997 k, 999.4 as 999.4. Zero matches no entry and keeps the nano prefix.
    if (mag >= p.scale * 0.9995) {
      scale = p.scale;
      prefix = p.prefix;
      break;
    }
  }
  char b[48];
  // The # flag keeps trailing zeros, so 2 prints as 2.000.
  std::snprintf(b, sizeof b, "%#.4g %s%s", v / scale, prefix, unit);
  return b;
}

}  // namespace zelvik3::pc
