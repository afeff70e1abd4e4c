/*
 * Keeps time and voltage as whole nanoseconds and microvolts from conversion until csv_text prints
 * them as decimals, and writes finished text in one go.
 */
#include "capture_csv.hpp"

#include <cstdio>
#include <stdexcept>

#include "board/output_file.h"
#include "scales.hpp"

namespace zelvik3::pc {

std::vector<SampleRow> convert_samples(std::span<const std::uint8_t> frame_samples, int vdiv_index,
                                       int time_base_index) {
  const VdivRow& v = vdiv_row(vdiv_index);
  const TimeBaseRow& t = time_base_row(time_base_index);
  std::vector<SampleRow> rows(frame_samples.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Of three bytes, row 0 takes byte 2 and row 2 takes byte 0. A byte sent as 100 gives raw 155
    // and sample -29.
    const std::uint8_t sent = frame_samples[frame_samples.size() - 1 - i];
    SampleRow& r = rows[i];
    r.index = static_cast<std::int64_t>(i);
    r.time_ns = r.index * t.sample_ns;
    r.raw = 255 - sent;
    // The scope's screen folds this into 8 bits (code 255 shows as +127);
    // a measurement must not, so the full range -129..126 is kept.
    r.sample = 126 - r.raw;
    r.microvolts = r.sample * v.step_uv;
  }
  return rows;
}

std::string format_scaled(std::int64_t value, int decimals) {
  const bool negative = value < 0;
  // The negation is done in unsigned arithmetic, because negating the smallest int64 as a signed
  // value would overflow.
  std::uint64_t mag =
      negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  std::string out = (negative ? "-" : "") + std::to_string(mag / scale);
  std::uint64_t frac = mag % scale;
  if (frac != 0) {
    std::string digits = std::to_string(frac);
    // Restores the leading zeros that to_string drops: 50400 with 6 decimals becomes 050400, then
    // 0.0504 once the end zeros are gone. The trimming loop stops in time because frac is not
    // zero.
    digits.insert(0, static_cast<std::size_t>(decimals) - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out;
}

std::string csv_text(std::span<const SampleRow> rows) {
  std::string s = "index,time_s,volts,raw\n";
  s.reserve(rows.size() * 24 + s.size());
  for (const SampleRow& r : rows) {
    s += std::to_string(r.index);
    s += ',';
    s += format_scaled(r.time_ns, 9);
    s += ',';
    s += format_scaled(r.microvolts, 6);
    s += ',';
    s += std::to_string(r.raw);
    s += '\n';
  }
  return s;
}

void write_file_atomically(const std::filesystem::path& path, const std::string& content) {
  // A path that cannot be resolved and a failed replacement both come back as text, and either is
  // thrown here.
  const board::OutputTarget t = board::resolve_output(path.string());
  std::string e = t.error.empty() ? board::replace_file(t.path, content) : t.error;
  if (!e.empty()) throw std::runtime_error(e);
}

}  // namespace zelvik3::pc
