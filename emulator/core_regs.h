// The core's own registers that the board's models do not hold, as a probe
// and the firmware see them on the part:
// - fault status: CFSR, HFSR, DFSR, MMFAR, BFAR, AFSR (0xE000ED28-0xE000ED3F),
//   set by the faults the runner takes, write-one-to-clear;
// - debug: DHCSR (C_DEBUGEN with a debugger, S_HALT while halted, S_REGRDY),
//   DCRSR/DCRDR (kept, not acted on), DEMCR;
// - NVIC: ICTR (64 lines) and ACTLR; the enable, pending and active words of
//   lines this part does not have (groups 2-7) read 0 and ignore writes;
// - ITM (0xE0000000): 32 stimulus ports, TER, TPR, TCR, the lock; a write to
//   an enabled port (TCR.ITMENA and its TER bit) goes to the ITM sink;
// - DWT (0xE0001000): CTRL (four comparators), CYCCNT counting the cycle
//   model's cycles while CYCCNTENA is set, the other counters 0, PCSR;
// - FPB (0xE0002000): FP_CTRL (six code, two literal comparators), the rest 0;
// - TPIU (0xE0040000), the ROM table (0xE00FF000): read 0 but for their IDs;
// - DBGMCU (0xE0042000): IDCODE of a medium-density STM32F103, rev X; CR.
// Any other address of the private peripheral bus outside the SCS reads 0.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

namespace emu {

// CFSR bits (MMFSR, BFSR, UFSR) and HFSR bits.
namespace cfsr {
constexpr uint32_t kIaccviol = 1u << 0, kIbuserr = 1u << 8, kPreciserr = 1u << 9,
                   kImpreciserr = 1u << 10, kStkerr = 1u << 12, kBfarvalid = 1u << 15,
                   kUndefinstr = 1u << 16, kInvstate = 1u << 17, kInvpc = 1u << 18,
                   kNocp = 1u << 19, kUnaligned = 1u << 24, kDivbyzero = 1u << 25;
}
namespace hfsr {
constexpr uint32_t kVecttbl = 1u << 1, kForced = 1u << 30, kDebugevt = 1u << 31;
}

// What a fault leaves in the status registers.
struct FaultStatus {
  uint32_t cfsr = 0, hfsr = 0, bfar = 0;
};

class CoreRegs {
 public:
  static constexpr uint32_t kDwtCyccnt = 0xE0001004u;
  static constexpr uint32_t kIdcode = 0x20036410u;  // DEV_ID 0x410, REV_ID 0x2003 (rev X)

  // Addresses this block answers: the PPB outside the SCS's board models,
  // and the SCS words listed above.
  static bool owns(uint32_t address);

  // `cycles`: the cycle model's count now.
  uint32_t read(uint32_t address, unsigned size, uint64_t cycles) const;
  void write(uint32_t address, uint32_t value, unsigned size, uint64_t cycles);

  void record(const FaultStatus& f);
  void set_debugger(bool attached) { debugen_ = attached; }
  void set_halted(bool halted) { halted_ = halted; }
  // After a core reset (the fault status and the debug registers keep what
  // they hold, as on the part; DWT and ITM are reset with the system).
  void reset();
  // ITM stimulus writes: port, value, bytes.
  void set_itm_sink(std::function<void(unsigned, uint32_t, unsigned)> fn) { itm_ = std::move(fn); }

 private:
  uint32_t cfsr_ = 0, hfsr_ = 0, dfsr_ = 0, mmfar_ = 0, bfar_ = 0;
  uint32_t dcrsr_ = 0, dcrdr_ = 0, demcr_ = 0;
  bool debugen_ = false, halted_ = false;
  uint32_t itm_ter_ = 0, itm_tpr_ = 0, itm_tcr_ = 0;
  bool itm_locked_ = true;
  uint32_t dwt_ctrl_ = 0x40000000u;
  uint32_t cyccnt_at_ = 0;     // CYCCNT when last written or stopped
  uint64_t cyccnt_since_ = 0;  // the cycle count then
  uint32_t dbgmcu_cr_ = 0;
  std::function<void(unsigned, uint32_t, unsigned)> itm_;
};

}  // namespace emu
