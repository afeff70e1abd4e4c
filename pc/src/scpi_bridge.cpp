/*
 * Carries the instrument's calls to the scope: V/div and time base go through the session's
 * settings helpers, the rest of the settings as frames of one or two data bytes.
 */
#include "scpi_bridge.hpp"

namespace zelvik3::pc {

using protocol::Command;

void LinkScope::vdiv(std::optional<int> a, std::optional<int> b) { send_vdiv(s_, link_, a, b); }

void LinkScope::time_base(int row) { send_time_base(s_, link_, row); }

void LinkScope::coupling(std::uint8_t a, std::uint8_t b) {
  const std::uint8_t d[2] = {a, b};
  link_.command(Command::coupling, d);
}

void LinkScope::sync(std::uint8_t source) {
  const std::uint8_t d[1] = {source};
  link_.command(Command::sync, d);
}

void LinkScope::trigger_mode(std::uint8_t mode) {
  const std::uint8_t d[1] = {mode};
  link_.command(Command::trigger_mode, d);
}

void LinkScope::stop() {
  const std::uint8_t d[1] = {0};
  link_.command(Command::stop, d);
}

Acquisition LinkScope::acquire(const std::vector<int>& channels, std::uint32_t samples,
                               const std::optional<int> (&vdiv)[2], int time_base) {
  // The qualifier is needed, since a plain acquire would find this member and hide the free
  // function.
  return pc::acquire(link_, channels, samples, vdiv, time_base, capture_timeout_, {});
}

}  // namespace zelvik3::pc
