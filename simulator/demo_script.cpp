#include "demo_script.h"

namespace sim {

const char* demo_script() {
  return R"(# Zelvik3 demo: two channels with different signals
signal a sine 1k 3
signal b square 2.5k 2
wait 3s                 # power-up, self-test, splash
shot demo-start
# The V/div and time-base presses for both channels go here once the main
# menu reaches them through the keys.
wait 1s
shot demo-main
)";
}

}  // namespace sim
