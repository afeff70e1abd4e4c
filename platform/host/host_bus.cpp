#include "platform_backend/reg.h"

#include <cstdio>
#include <cstdlib>

namespace platform::host {

alignas(4) unsigned char periph_space[kPeriphSize];
alignas(4) unsigned char scs_space[kScsSize];

BusPort* g_attached = nullptr;
uint64_t loop_passes = 0;

void attach(BusPort* p) { g_attached = p; }

void no_port() {
  std::fprintf(stderr, "firmware touched a register with no virtual board attached\n");
  std::abort();
}

void outside_map(const void* member) {
  std::fprintf(stderr, "register proxy outside the peripheral map at %p\n", member);
  std::abort();
}

}  // namespace platform::host

void __disable_irq() { platform::host::port().set_primask(true); }
void __enable_irq() { platform::host::port().set_primask(false); }
uint32_t __get_PRIMASK() { return platform::host::port().primask() ? 1u : 0u; }
void __set_BASEPRI(uint32_t priority) {
  platform::host::port().set_basepri(static_cast<uint8_t>(priority));
}
uint32_t __get_BASEPRI() { return platform::host::port().basepri(); }
void Platform_Work(uint32_t cpu_cycles) { platform::host::port().spin(cpu_cycles); }
void Platform_LoopPass() {
  ++platform::host::loop_passes;
  platform::host::port().idle();
}

namespace {
// CPU cycles of one count of the chip's loop, as the image runner charges it:
// load, compare, taken branch (refill and two flash wait states), load, add,
// store, branch back: 8 + 10.
constexpr uint64_t kBusyCountCycles = 18;
}  // namespace

void Platform_BusyCount(volatile uint32_t& counter, uint32_t limit) {
  const uint32_t from = counter;
  if (from >= limit) return;
  platform::host::port().spin(static_cast<uint64_t>(limit - from) * kBusyCountCycles);
  counter = limit;
}
