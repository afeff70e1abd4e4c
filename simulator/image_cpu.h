// The other CPU of zelvik3-sim (--image): the ARM flash image on the
// Cortex-M3 emulator, attached to the same board. Scripts, shots, traces,
// EEPROM files and the serial bridge are clock events on that board, so they
// work as with the native build; only the instruction stream differs.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "run_control.h"
#include "board/scope_board.h"

namespace sim {

class ImageCpu;

// Loads the image and readies the emulator; nothing, and `error` says why,
// when the file or the emulator will not do.
ImageCpu* prepare_image_cpu(board::ScopeBoard& b, const std::string& path, std::string& error);

// Serves the GDB remote protocol for the image on 127.0.0.1:port (0: a free
// one) and prints "gdb: listening on 127.0.0.1:PORT" on standard error; with
// `wait` the core stays at the reset vector until a debugger attaches.
// `idle` runs every few tens of ms of wall time while the core is halted,
// `on_reset` after `monitor reset`. Empty on success, else why not.
std::string start_gdb_server(ImageCpu& cpu, uint16_t port, bool wait, RunControl& control,
                             std::function<void()> idle, std::function<void()> on_reset);

// Main-loop passes the image has begun.
uint64_t image_loop_passes(const ImageCpu& cpu);

// Runs the image; the run ends through the board's end handler, never by
// returning. Its figures (instructions, cycles, stack, main-loop passes) go
// to standard error at the end. Virtual time runs with the instructions, so a
// loop that touches no register is no stall here; a run whose time stops
// moving for `watchdog_seconds` of wall time (a simulator fault, a stuck
// event) ends with status 1. A crash of the simulator itself (a signal in
// the runner or the emulator library) is no fault of the firmware: it says
// so and exits with kExitInternal.
constexpr int kExitInternal = 70;  // EX_SOFTWARE

[[noreturn]] void run_image_cpu(ImageCpu& cpu, RunControl& control, double watchdog_seconds);

}  // namespace sim
