// Joins the host-built firmware to a virtual board: the firmware's register
// proxies reach the board's bus, and the board's interrupts call the
// firmware's handlers.
#pragma once
#include "board/board.h"

namespace glue {

void attach(board::Board& b);
void detach();

// Puts every global of the firmware (module state and function statics
// alike) back to its power-on value, as the chip's reset handler does: the
// initialised ones from the image the program started with, the others to
// zero. Each native power-on starts with it, so one process can run many.
void reset_firmware_state();

}  // namespace glue
