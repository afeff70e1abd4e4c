// The rest of the firmware as the fast host-link fuzz target sees it: the
// shared state the receiver and the decoder read, and the functions they call,
// each checking what it is handed. Anything out of range aborts the run.
#pragma once
#include <cstdint>

namespace rest {

// The state before each input: stand-alone or PC mode, decimation 0 or 3,
// nothing pending.
void reset(bool pc_mode, bool decimation);
// The mode and channel records hold only values the commands may set.
void check_settings();
// Settings applied since the counter was last read.
unsigned take_applied();
// The time of a time-base label ("250ns/Div", "0.1 S/Div") in ns.
uint64_t label_ns(const char* label);

}  // namespace rest
