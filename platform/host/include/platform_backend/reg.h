// Host backend: every register member is a proxy whose reads and writes go to
// the virtual board's bus with the address the member has on the chip. The
// proxies live in two stand-in arrays that mirror the peripheral region and the
// System Control Space, so block base + member offset maps back to the chip.
#pragma once
#include <cstddef>
#include <cstdint>

#include "hw/stm32f103_map.h"

namespace platform {
namespace host {

using hw::kPeriphBase;
using hw::kPeriphSize;
using hw::kScsBase;
using hw::kScsSize;

extern unsigned char periph_space[kPeriphSize];
extern unsigned char scs_space[kScsSize];

// What the firmware sees of the board; the simulator installs one.
class BusPort {
 public:
  virtual ~BusPort() = default;
  virtual uint32_t read(uint32_t address, unsigned size) = 0;
  virtual void write(uint32_t address, uint32_t value, unsigned size) = 0;
  virtual void set_primask(bool masked) = 0;
  virtual bool primask() const = 0;
  // BASEPRI, as the core holds it (priority bits 7-4; 0 masks none). A port
  // without interrupts has nothing to mask.
  virtual void set_basepri(uint8_t priority) { (void)priority; }
  virtual uint8_t basepri() const { return 0; }
  // Called where code spins without touching a register.
  virtual void idle() = 0;
  // A busy loop of `cycles` CPU cycles that touches no register, charged at
  // once instead of being run.
  virtual void spin(uint64_t cycles) {
    (void)cycles;
    idle();
  }
};

void attach(BusPort* port);
// Main-loop passes begun (Platform_LoopPass calls), for the benchmarks.
extern uint64_t loop_passes;
// Every register access goes through these two, so the checks stay inline and
// only the failures are out of line.
extern BusPort* g_attached;
[[noreturn]] void no_port();
[[noreturn]] void outside_map(const void* member);
inline BusPort& port() {
  if (g_attached == nullptr) no_port();
  return *g_attached;
}
inline uint32_t chip_address(const void* member) {
  auto p = static_cast<const unsigned char*>(member);
  if (p >= periph_space && p < periph_space + kPeriphSize)
    return kPeriphBase + static_cast<uint32_t>(p - periph_space);
  if (p >= scs_space && p < scs_space + kScsSize)
    return kScsBase + static_cast<uint32_t>(p - scs_space);
  outside_map(member);
}

}  // namespace host

// A read happens only where the value is used: `(void)USART1->DR;` reads the
// register on the chip but not here. Read into a variable (or through
// platform::read_to_clear) when the read itself matters.
template <typename T>
class RegProxy {
 public:
  RegProxy() = default;
  RegProxy(const RegProxy&) = delete;
  operator T() const { return static_cast<T>(host::port().read(addr(), sizeof(T))); }
  RegProxy& operator=(T v) {
    host::port().write(addr(), v, sizeof(T));
    return *this;
  }
  RegProxy& operator=(const RegProxy& other) { return *this = static_cast<T>(other); }
  RegProxy& operator|=(T v) { return *this = static_cast<T>(static_cast<T>(*this) | v); }
  RegProxy& operator&=(T v) { return *this = static_cast<T>(static_cast<T>(*this) & v); }
  RegProxy& operator^=(T v) { return *this = static_cast<T>(static_cast<T>(*this) ^ v); }

 private:
  uint32_t addr() const { return host::chip_address(this); }
  T storage_;
};

using Reg32 = RegProxy<uint32_t>;
using Reg8 = RegProxy<uint8_t>;
inline uint32_t read_to_clear(const Reg32& r) { return r; }

inline void* periph_ptr(uintptr_t chip_address) {
  if (chip_address >= host::kScsBase) return host::scs_space + (chip_address - host::kScsBase);
  return host::periph_space + (chip_address - host::kPeriphBase);
}
}  // namespace platform

void __disable_irq();
void __enable_irq();
uint32_t __get_PRIMASK();
void __set_BASEPRI(uint32_t priority);
uint32_t __get_BASEPRI();
inline void __NOP() {}
// Start of every main-loop pass: lets virtual time run where a pass touches no register.
void Platform_LoopPass();
// Charges the chip's time of a stretch of computing that makes few register
// accesses (the native build's clock is otherwise paid per access).
void Platform_Work(uint32_t cpu_cycles);
// A busy wait that counts `counter` up to `limit`. The board does not run the
// loop: it sets the counter and charges the chip's cycles for the counts.
void Platform_BusyCount(volatile uint32_t& counter, uint32_t limit);
