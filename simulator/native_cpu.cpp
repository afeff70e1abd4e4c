#include "native_cpu.h"

#include "host_glue.h"
#include <cstdlib>

#include "run_control.h"

int zelvik3_firmware_main();

namespace sim {

void run_native_firmware(board::ScopeBoard& b) {
  glue::reset_firmware_state();
  glue::attach(b);
  zelvik3_firmware_main();
  b.end_run(kExitFault, "firmware fault: main returned");
  std::_Exit(kExitFault);  // the end handler exits; this is for the linker's sake
}

}  // namespace sim
