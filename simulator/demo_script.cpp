#include "demo_script.h"

namespace sim {

// Plain script text: edit the scene here, nothing else needs to change.
const char* demo_script() {
  return R"(# Zelvik3 demo. A key is held 150 ms and let go for 250 ms, so the key scan
# (about seven ticks a second) sees each press and each release once.
#
# Without saved preferences the zero offsets are not set yet and the traces
# of the sensitive rows would sit far off their zero lines, so with both
# inputs still at 0 V the demo first runs the automatic zero correction of
# each channel (about 36 s each), as a user would on a new scope. Then a
# 1 kHz sine of 3 Vpp goes to channel A and a 2.5 kHz square of 2 Vpp to
# channel B, the keys set 1 V/div on both and 200 us/div, and the quick menu
# switches the traces to linear interpolation.
wait 6s                 # power-up, self-test, splash, main screen
shot demo-1-main
press right             # MENU -> V/div A
wait 250ms
press ok                # channel A's menu, on its bottom button
wait 250ms
press up                # up to "Auto Corr"
wait 250ms
press up
wait 250ms
press ok                # the zero correction of channel A: all twelve rows
wait 250ms
wait 10s
shot demo-2-zero-correction
wait 30s
press down              # past the bottom button: the menu closes
wait 250ms
press down
wait 250ms
press down
wait 250ms
press right             # -> V/div B
wait 250ms
press ok                # channel B's menu
wait 250ms
press up
wait 250ms
press up
wait 250ms
press ok                # the zero correction of channel B
wait 250ms
wait 40s
press down
wait 250ms
press down
wait 250ms
press down
wait 250ms
signal a sine 1k 3
signal b square 2.5k 2
press left              # back to V/div A (50 V/div)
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
press down              # 50 V -> 1 V/div
wait 250ms
press down
wait 250ms
press down
wait 250ms
press down
wait 250ms
press down
wait 250ms
press right             # -> time base (250 ns/div)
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
wait 250ms
press left              # -> MENU
wait 250ms
press left
wait 250ms
press left
wait 250ms
press up                # the quick menu, on its drawing-mode button
wait 250ms
press right             # "int LIN"
wait 250ms
press down              # closes the quick menu
wait 250ms
wait 1s                 # a few captures at the new settings
shot demo-3-signals
)";
}

}  // namespace sim
