// One capture of one or both channels, converted, with the scales it was
// taken at; and the files it can be written to.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "capture_csv.hpp"
#include "scope_link.hpp"

namespace zelvik3::pc {

struct Trace {
  int channel = 0;  // 0 A, 1 B
  int vdiv = 0;     // V/div row
  std::vector<SampleRow> rows;
  std::vector<double> volts() const;
};

struct Acquisition {
  int time_base = 0;
  std::vector<Trace> traces;  // in the order asked for
  double sample_s() const;
  const Trace* channel(int ch) const;
};

inline char channel_letter(int ch) { return ch == 0 ? 'A' : 'B'; }

// Progress over all channels' data frames: bytes so far and in all.
using AcquireProgress = std::function<void(std::size_t received, std::size_t total)>;

// Data requests for each channel in turn, straight one after the other, so
// that with the trigger on both traces start at the same trigger event
// position of the signal.
Acquisition acquire(ScopeLink& link, const std::vector<int>& channels, std::uint32_t samples,
                    const std::optional<int> (&vdiv)[2], int time_base,
                    std::chrono::milliseconds trigger_timeout, const AcquireProgress& progress);

// index,time_s then per channel volts_a,raw_a (one channel: volts,raw as
// before).
std::string acquisition_csv(const Acquisition& a);

// A sigrok session (srzip) through libsigrok's own output module: each
// channel an analog channel "A"/"B" in volts, with the sample rate.
void write_sigrok_session(const std::filesystem::path& path, const Acquisition& a);

}  // namespace zelvik3::pc
