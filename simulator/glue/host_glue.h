// Joins the host-built firmware to a virtual board: the firmware's register
// proxies reach the board's bus, and the board's interrupts call the
// firmware's handlers.
#pragma once
#include "board.h"

namespace glue {

void attach(board::Board& b);
void detach();

}  // namespace glue
