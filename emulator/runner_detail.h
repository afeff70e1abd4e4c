// What the image runner's own files share; no one else includes it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "hw/stm32f103_map.h"

namespace emu::detail {

// QEMU's exception numbers as Unicorn's interrupt hook reports them.
constexpr uint32_t kExcpUdef = 1, kExcpSwi = 2, kExcpPrefetchAbort = 3, kExcpDataAbort = 4,
                   kExcpBkpt = 7, kExcpExceptionExit = 8, kExcpNocp = 17, kExcpInvstate = 18,
                   kExcpUnaligned = 22;

inline std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

inline bool in_flash(uint32_t a) {
  return a - hw::kFlashBase < hw::kFlashSize || a - hw::kFlashAliasBase < hw::kFlashSize;
}

inline bool in_ram(uint32_t a) { return a - hw::kSramBase < hw::kSramSize; }

// A write there may change HCLK or the flash's wait states: RCC up to the
// end of the flash interface.
inline bool in_clock_config(uint32_t a) {
  return a >= hw::RCC_BASE && a < hw::FLASH_R_BASE + hw::kPeriphPage;
}

}  // namespace emu::detail
