// The rest of the firmware as the fast host-link fuzz target sees it: the
// shared state the receiver and the decoder read, and the functions they call,
// each checking what it is handed. Anything out of range aborts the run.
#pragma once
#include <cstdint>

namespace rest {

// The state before each input: stand-alone or PC mode, decimation 0 or 3,
// nothing pending.
void reset(bool pc_mode, bool decimation);
// The screen as a user may have left it before PC mode: bits 0-2 the open
// menu, 3 the trigger information line, 4 the measurement panel (and a clip
// object), 5 the panel kept behind the trigger menu and channel B selected,
// 6-7 the highlights.
void set_screen(uint8_t screen);
// What a PC session must give back as it was.
struct Settings {
  uint8_t div_a, div_b, indx_a, indx_b, en_a, en_b;
  uint32_t sweep, num_points;
  uint8_t sync, sync_mode, source;
  const void* info;
  bool operator==(const Settings&) const = default;
};
Settings settings();
// The mode and channel records hold only values the commands may set.
void check_settings();
// Settings applied since the counter was last read.
unsigned take_applied();
// The time of a time-base label ("250ns/Div", "0.1 S/Div") in ns.
uint64_t label_ns(const char* label);

}  // namespace rest
