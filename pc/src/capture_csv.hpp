// Turning a data frame's sample bytes into rows of time, volts and the raw
// converter code, and writing them as CSV.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace zelvik3::pc {

struct SampleRow {
  std::int64_t index = 0;  // 0 is the oldest sample
  std::int64_t time_ns = 0;
  std::int64_t microvolts = 0;
  int raw = 0;     // the converter's code, 0..255
  int sample = 0;  // 126 - raw
};

// The scope sends the newest sample first and each byte complemented; the
// rows come out oldest first with the converter's own code.
std::vector<SampleRow> convert_samples(std::span<const std::uint8_t> frame_samples, int vdiv_index,
                                       int time_base_index);

// "0.0504", "-0.00004", "0": an exact decimal of value / 10^decimals.
std::string format_scaled(std::int64_t value, int decimals);

std::string csv_text(std::span<const SampleRow> rows);

// Writes next to `path` and renames, so an existing file is only ever
// replaced by a complete one. Throws std::runtime_error with the reason.
void write_file_atomically(const std::filesystem::path& path, const std::string& content);

}  // namespace zelvik3::pc
