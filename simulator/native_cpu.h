// The CPU of the native build: the firmware compiled for this machine, its
// registers reaching the board through the glue. (The ARM image on an
// emulator is the other CPU, behind --image.)
#pragma once
#include "board/scope_board.h"

namespace sim {

// Runs the firmware on the board; the run ends through the board's end
// handler, never by returning.
[[noreturn]] void run_native_firmware(board::ScopeBoard& b);

}  // namespace sim
