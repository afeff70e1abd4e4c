// The scope's V/div rows and time-base rows, as the protocol numbers them,
// with what this program needs to turn sample bytes into volts and seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvik3::pc {

struct VdivRow {
  const char* label;        // the scope's own button text
  std::int64_t step_uv;     // one sample step in microvolts (4 / Gain_Coeff mV)
  std::int64_t per_div_uv;  // one division: 25 steps
};

struct TimeBaseRow {
  const char* label;
  std::int64_t label_ns;   // what the label says one division is
  std::int64_t sample_ns;  // 10 ns x sweep coefficient
};

inline constexpr int kVdivRows = 12;
inline constexpr int kTimeBaseRows = 21;
inline constexpr int kSamplesPerDiv = 25;

const VdivRow& vdiv_row(int index);
const TimeBaseRow& time_base_row(int index);

// A bare number is a row index; otherwise a value with its unit, as "10mV",
// "0.5V", "1V/div", "50 V/Div" ; "250ns", "1us", "2ms", "0.1s", "1S/Div".
// A time base is named by its label: the rows labelled 2, 20, 200 ... per
// division take 2.5 times that per division (25 samples of 10 ns x 10, 100 ...);
// times in the CSV always follow the samples, not the label.
std::optional<int> parse_vdiv(std::string_view text);
std::optional<int> parse_time_base(std::string_view text);

// "1.000 kHz", "-12.0 mV", "295.3 us" (`micro` the prefix for 1e-6); "-" for
// a value that has no meaning (NaN).
std::string si_text(double v, const char* unit, const char* micro);

// All labels, for help and error texts.
std::string vdiv_choices();
std::string time_base_choices();

}  // namespace zelvik3::pc
