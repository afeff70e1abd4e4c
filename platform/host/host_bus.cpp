#include "platform_backend/reg.h"

#include <cstdio>
#include <cstdlib>

namespace platform::host {

alignas(4) unsigned char periph_space[kPeriphSize];
alignas(4) unsigned char scs_space[kScsSize];

BusPort* g_attached = nullptr;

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
void Platform_LoopPass() { platform::host::port().idle(); }

namespace {
// The board charges a count 7.2 CPU cycles, so that 10,000 counts make the
// millisecond the LCD's waits are meant as and the native timing stays that
// of the description. (The image pays its loop's real cost: 18 cycles a
// count in the image runner's model.)
constexpr uint64_t kCyclesPerTenCounts = 72;
}  // namespace

void Platform_BusyCount(volatile uint32_t& counter, uint32_t limit) {
  const uint32_t from = counter;
  if (from >= limit) return;
  platform::host::port().spin(static_cast<uint64_t>(limit - from) * kCyclesPerTenCounts / 10);
  counter = limit;
}
