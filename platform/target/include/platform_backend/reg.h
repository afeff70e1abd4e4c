// Target backend: registers are plain volatile words at their chip addresses.
#pragma once
#include <cstdint>

namespace platform {
using Reg32 = volatile uint32_t;
using Reg8 = volatile uint8_t;
// For reads whose side effect is the point (flag clearing sequences).
inline uint32_t read_to_clear(const Reg32& r) { return r; }
inline void* periph_ptr(uintptr_t chip_address) { return reinterpret_cast<void*>(chip_address); }
}  // namespace platform

// Mask / unmask interrupts, as the core's CPSID i / CPSIE i.
inline void __disable_irq() { asm volatile("cpsid i" ::: "memory"); }
inline void __enable_irq() { asm volatile("cpsie i" ::: "memory"); }
inline uint32_t __get_PRIMASK() {
  uint32_t r;
  asm volatile("mrs %0, primask" : "=r"(r));
  return r;
}
// Masks every interrupt whose pre-emption group is not above `priority`'s
// (0 masks none), as MSR BASEPRI.
inline void __set_BASEPRI(uint32_t priority) {
  asm volatile("msr basepri, %0" ::"r"(priority) : "memory");
}
inline uint32_t __get_BASEPRI() {
  uint32_t r;
  asm volatile("mrs %0, basepri" : "=r"(r));
  return r;
}
inline void __NOP() { asm volatile("nop"); }
// Start of every main-loop pass: nothing to do on the chip. Kept as a call of
// its own (not inlined, not dropped) so the emulator can count the passes at
// its address; it costs a bl and a bx lr per pass.
[[gnu::noipa]] inline void Platform_LoopPass() { asm volatile(""); }
// The native build's time model charges computing here; the chip just computes.
inline void Platform_Work(uint32_t) {}
// A busy wait that counts `counter` up to `limit`, one by one: the loop's own
// cost is the wait.
inline void Platform_BusyCount(volatile uint32_t& counter, uint32_t limit) {
  while (counter < limit) counter = counter + 1;
}
