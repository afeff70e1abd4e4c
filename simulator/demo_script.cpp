#include "demo_script.h"

namespace sim {

// Plain script text: edit the scene here, nothing else needs to change.
const char* demo_script() {
  return R"(# Zelvik3 demo: a 1 kHz sine of 3 Vpp on channel A and a 2.5 kHz square of
# 2 Vpp on channel B, then the keys set 1 V/div on A, 500 mV/div on B and
# 200 us/div, the way a user would. A key is held 150 ms and let go for
# 250 ms, so the key scan (about 7 ticks a second) sees each press once.
signal a sine 1k 3
signal b square 2.5k 2
wait 3s                 # power-up, self-test, splash
shot demo-1-start
press right             # MENU -> V/div A (starts at 50 V/div)
wait 250ms
press down              # 50 V -> 1 V/div, one row a press
wait 250ms
press down
wait 250ms
press down
wait 250ms
press down
wait 250ms
press down
wait 250ms
press right             # -> V/div B
wait 250ms
press down              # 50 V -> 500 mV/div
wait 250ms
press down
wait 250ms
press down
wait 250ms
press down
wait 250ms
press down
wait 250ms
press down
wait 250ms
press right             # -> time base (starts at 250 ns/div)
wait 250ms
press down              # 250 ns -> 200 us/div
wait 250ms
press down
wait 250ms
press down
wait 250ms
press down
wait 250ms
press down
wait 250ms
press down
wait 250ms
press down
wait 250ms
press down
wait 250ms
press down
wait 1s                 # a few captures at the new settings
shot demo-2-set-up
)";
}

}  // namespace sim
