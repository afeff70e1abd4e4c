#include "platform_backend/reg.h"

#include <cstdio>
#include <cstdlib>

namespace platform::host {

alignas(4) unsigned char periph_space[kPeriphSize];
alignas(4) unsigned char scs_space[kScsSize];

namespace {
BusPort* g_port = nullptr;
}

void attach(BusPort* p) { g_port = p; }

BusPort& port() {
  if (g_port == nullptr) {
    std::fprintf(stderr, "firmware touched a register with no virtual board attached\n");
    std::abort();
  }
  return *g_port;
}

uint32_t chip_address(const void* member) {
  auto p = static_cast<const unsigned char*>(member);
  if (p >= periph_space && p < periph_space + kPeriphSize)
    return kPeriphBase + static_cast<uint32_t>(p - periph_space);
  if (p >= scs_space && p < scs_space + kScsSize)
    return kScsBase + static_cast<uint32_t>(p - scs_space);
  std::fprintf(stderr, "register proxy outside the peripheral map at %p\n", member);
  std::abort();
}

}  // namespace platform::host

void __disable_irq() { platform::host::port().set_primask(true); }
void __enable_irq() { platform::host::port().set_primask(false); }
uint32_t __get_PRIMASK() { return platform::host::port().primask() ? 1u : 0u; }
void Platform_LoopPass() { platform::host::port().idle(); }
