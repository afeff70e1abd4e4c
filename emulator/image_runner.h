// Runs the flash image on Unicorn's Cortex-M3 against a virtual board: the
// same bus, clock, NVIC and SysTick models the native build uses.
//
// - Memory, as hw/stm32f103_map.h lays it out: flash (aliased at 0), RAM,
//   the peripheral region and the System Control Space forwarded to
//   Board::read/write; the core's own registers of the private peripheral
//   bus (fault status, debug, ITM, DWT, FPB, DBGMCU: core_regs.h) and system
//   memory's last page (flash size, unique ID, option bytes). Any other
//   access is a bus fault.
// - Exceptions are ours (Unicorn has no NVIC): at a block boundary, when an
//   event has run or a register was touched, the NVIC model is asked for the
//   best pending line against the running priority, PRIMASK and BASEPRI; the
//   eight-word frame goes on the main stack (8-byte aligned, xPSR bit 9 when
//   padded), LR gets EXC_RETURN and the PC the vector from the image's table.
//   Never inside an IT block. Returns arrive through Unicorn's interrupt hook
//   (exception 3 or 8 with the PC at 0xFFFFFFE0 or above); a pending line that
//   may run then is tail-chained. The process stack is not supported.
// - Faults the device would take as a hard fault enter HardFault_Handler,
//   with CFSR/HFSR/BFAR set as the core sets them: bus faults (unmapped
//   loads, stores and fetches, writes to flash), undefined instructions (the
//   M4/M33 DSP set among them), coprocessor instructions, BKPT, invalid state
//   (a branch to an even address), unaligned LDM/STM/LDRD/STRD/LDREX
//   (checked by the runner, as Unicorn lets them pass) and an exception
//   return that does not match the nesting. The run then ends
//   with status 1 after `hard_fault_grace` of virtual time, the handler having
//   run as on the chip. A fault inside HardFault_Handler is a lockup and ends
//   the run at once.
// - Time: each block is charged its cycles (cycle_model.h) on the board's
//   clock at the running HCLK when it starts; the board's per-access cost is
//   set to 0.
// - Stack: SP is checked where a block pushes (its lowest point is known from
//   the encodings) and after any write of SP the encodings do not tell; the
//   deepest point is kept, and leaving `pulStack` ends the run with status 1.
// - Main-loop passes are counted at the entry of `loop_symbol`.
// - A debugger (gdb_server.h) halts the core between instructions: the
//   virtual clock, and with it every device model, stands still until it
//   resumes. Breakpoints are code hooks at their address; single steps and
//   watchpoints add a hook on every instruction, kept until the debugger
//   leaves (see update_debug_hooks for why).
// - Semihosting (bkpt 0xab) and ITM stimulus writes print to set_output(). A block
//   stopped inside has been charged whole, so its rest is not charged again
//   on resume. A single step takes no interrupt (they stay pending), as
//   probes mask them while stepping.
//
// The runner coordinates; each job has its own file:
//   image_runner.cpp     memory map, Unicorn's hooks, the block hook, the run
//                        loop, sleeping, semihosting and ITM
//   block_timing.*       blocks as decoded, their cycles at the clock of the
//                        moment, cycles into board time
//   exception_model.*    nesting, priorities, frames, entry, return, faults
//   debug_access.*       halts, breakpoints, watchpoints, the debugger's
//                        registers and memory, reset
//   run_report.*         counters, the main loop's passes, the report
//   core_regs.*          fault, debug and trace registers of the core
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "block_timing.h"
#include "board/board.h"
#include "core_regs.h"
#include "debug_access.h"
#include "elf_image.h"
#include "exception_model.h"
#include "hw/stm32f103_map.h"
#include "run_report.h"
#include "thumb_decode.h"

struct uc_struct;

namespace emu {

struct RunnerOptions {
  std::string loop_symbol = "Platform_LoopPass";
  board::Time hard_fault_grace = board::ms(1);
  // The newest passes kept (32 bytes each): the PC mode's loop spins at
  // hundreds of thousands a second, so the log is a ring.
  size_t pass_log_limit = size_t{1} << 16;
};

class ImageRunner {
 public:
  static constexpr uint32_t kFlashBase = hw::kFlashBase;
  static constexpr uint32_t kFlashSize = hw::kFlashSize;
  static constexpr uint32_t kRamBase = hw::kSramBase;
  static constexpr uint32_t kRamSize = hw::kSramSize;

  // Nothing, and `error` says why, when the emulator or the image will not do.
  static std::unique_ptr<ImageRunner> create(board::Board& b, const ElfImage& image,
                                             std::string& error, RunnerOptions options = {});
  ~ImageRunner();
  ImageRunner(const ImageRunner&) = delete;
  ImageRunner& operator=(const ImageRunner&) = delete;

  // Runs from reset until stop(). Faults end the run through Board::end_run;
  // if its handler returns, the runner stops.
  void run();
  // From a clock event, the board's end handler or between runs.
  void stop();

  const RunStats& stats() const { return stats_; }
  board::Time virtual_time() const { return board_.clock().now() + pending_; }
  // The newest completed passes (at most RunnerOptions::pass_log_limit), oldest first.
  std::vector<PassRecord> passes() const { return pass_log_.passes(); }
  const StackBounds& stack() const { return stack_; }
  uint32_t reg(unsigned n) const;
  uint32_t xpsr() const;
  bool read_memory(uint32_t address, void* out, size_t n) const;
  bool write_memory(uint32_t address, const void* in, size_t n);
  std::vector<BlockProfile> profile() const { return timing_.profile(); }
  // Text the firmware prints: semihosting writes and ITM stimulus port 0;
  // a line "itm: port N 0x..." for a write to another port.
  void set_output(std::function<void(const std::string&)> fn) { output_ = std::move(fn); }
  // Fault status, debug and trace registers (core_regs.h).
  const CoreRegs& core_regs() const { return core_regs_; }
  // Address of the block running last (for reports).
  uint32_t current_block() const { return current_block_; }
  // Grows while the run makes progress (virtual time moves); safe to read
  // from another thread, for a wall-clock watchdog.
  uint64_t progress() const { return progress_.load(std::memory_order_relaxed); }

  // ---- debugging ----
  // `halt_at_reset`: halted() before the first instruction.
  void attach(Debugger* d, bool halt_at_reset);
  // Halts at the next block boundary (thread-safe).
  void request_halt() { halt_requested_.store(true, std::memory_order_relaxed); }
  // From halted(): continue, or execute one instruction.
  void resume(bool step) { step_ = step; }
  // Breakpoints at once; each costs a little on every pass over its address.
  static constexpr size_t kMaxBreakpoints = DebugPoints::kMaxBreakpoints;
  bool add_breakpoint(uint32_t address);
  bool remove_breakpoint(uint32_t address);
  // RAM only.
  bool add_watchpoint(uint32_t address, uint32_t length, WatchKind kind);
  bool remove_watchpoint(uint32_t address, uint32_t length, WatchKind kind);
  void clear_debug_points();
  uint32_t debug_reg(unsigned n) const;
  void set_debug_reg(unsigned n, uint32_t v);
  // Anywhere the core reaches: flash (writes program it, as a probe does),
  // RAM, peripherals and the system control space through the board. False
  // (and `error` says why) for an address the core cannot reach or a
  // register the models refuse.
  bool debug_read(uint32_t address, uint8_t* out, size_t n, std::string& error);
  bool debug_write(uint32_t address, const uint8_t* in, size_t n, std::string& error);
  // The core as after reset: registers from the vector table, no exception
  // active, NVIC lines disabled and cleared, SysTick off. Memory and the
  // other peripherals keep what they hold; the start-up code sets them up.
  void reset_core();
  // Tells the stall watch that a halt is no stall.
  void keep_alive() { progress_.fetch_add(1, std::memory_order_relaxed); }
  // "ldr r3, [r2, #4]", or "" when the word there does not decode.
  std::string disassemble(uint32_t address) const;

  // What went on, in a few lines for the end of a run.
  std::string report(const ElfImage& image) const;

  // Unicorn's callbacks.
  void on_block(uint32_t address, uint32_t size);
  void on_interrupt(uint32_t intno);
  void on_site(uint32_t address);
  bool on_unmapped(int type, uint64_t address, int size);
  bool on_protected(int type, uint64_t address, int size);
  uint64_t on_mmio_read(uint32_t address, unsigned size);
  void on_mmio_write(uint32_t address, unsigned size, uint64_t value);
  void on_insn(uint32_t address, bool breakpoint_hook);
  void on_watch(bool write, uint32_t address, int size);

 private:
  enum class Stop : uint8_t { None, Interrupt, Return, Fault, Fatal, Sites, Svc, Debug, Semihost };

  ImageRunner(board::Board& b, RunnerOptions options);
  bool setup(const ElfImage& image, std::string& error);
  // ---- the run (image_runner.cpp) ----
  void charge(uint64_t cycles) {
    stats_.cycles += cycles;
    pending_ += timing_.units(cycles);
    if (board_.clock().now() + pending_ >= next_event_) sync_time();
  }
  void sync_time();
  void refresh_clock_config();
  void fatal(const std::string& why);
  void stop_at(uint32_t pc);
  void sleep();
  void install_sites();
  uint32_t guess_access_pc(uint32_t address) const;
  void write_reg(int id, uint32_t v);
  void set_pc(uint32_t pc);
  uint32_t read_reg(int id) const;
  bool is_semihosting_call(uint32_t pc) const;
  void semihost(uint32_t pc);
  void print(const std::string& text);
  void itm_write(unsigned port, uint32_t value, unsigned size);
  std::string read_string(uint32_t address, size_t limit);
  // ---- exceptions (exception_model.cpp) ----
  int execution_priority(int active) const;
  bool interrupt_due();
  void take_interrupt(uint32_t pc);
  bool enter_exception(int exception, int priority, uint32_t return_address, bool tail_chain);
  void exception_return(uint32_t exc_return);
  void hard_fault(const std::string& why, uint32_t pc, FaultStatus status);
  uint32_t vector(int exception) const;
  int active_priority() const { return exceptions_.active_priority(); }
  // ---- the debugger (debug_access.cpp) ----
  void debug_halt(const Halt& why);
  void halt_from_hook(uint32_t address, const Halt& why);
  void update_debug_hooks();
  void delete_debug_hooks();
  void flush_translations();

  board::Board& board_;
  RunnerOptions options_;
  uc_struct* uc_ = nullptr;
  std::vector<uint8_t> flash_, ram_;

  BlockTiming timing_;
  board::Time pending_ = 0;  // charged, not yet on the board's clock
  board::Time next_event_ = 0;
  std::atomic<uint64_t> progress_{0};

  ExceptionStack exceptions_;
  bool dirty_ = true;            // NVIC state may have changed
  bool masked_pending_ = false;  // a line waits for PRIMASK/BASEPRI
  uint32_t no_check_at_ = 1;     // block whose interrupt check is skipped once (odd: none)
  bool sp_check_ = false;
  uint32_t prev_end_ = 0;
  bool prev_branch_ = false;
  uint32_t current_block_ = 0, current_size_ = 0;
  uint32_t loop_pass_ = 1;  // odd: none

  Stop stop_ = Stop::None;
  uint32_t resume_pc_ = 0, hook_block_ = 0;
  bool resume_known_ = false, in_hook_ = false;
  bool stop_requested_ = false;
  bool hard_fault_seen_ = false;
  std::string fault_why_;
  FaultStatus fault_status_;
  CoreRegs core_regs_;
  std::vector<uint8_t> sysmem_;  // system memory page: flash size, unique ID, option bytes
  std::function<void(const std::string&)> output_;
  std::unordered_set<uint32_t> unknown_semihosting_;
  uint32_t fault_pc_ = 0;
  uint32_t return_value_ = 0;
  int unmapped_type_ = -1;
  uint32_t unmapped_address_ = 0;
  int unmapped_size_ = 0;

  StackBounds stack_;
  RunStats stats_;
  PassLog pass_log_;

  Debugger* debugger_ = nullptr;
  bool halt_at_start_ = false;
  std::atomic<bool> halt_requested_{false};
  bool fault_halt_ = false;  // the halt requested is a fault's
  Halt halt_;
  bool step_ = false, stepping_ = false;
  bool first_insn_ = false;      // the first hooked instruction after a resume
  uint32_t resume_address_ = 0;  // where that resume started
  uint32_t charged_resume_ = 1;  // block already charged, stopped inside (odd: none)
  DebugPoints points_;
  std::unordered_map<uint32_t, size_t> breakpoint_hooks_;  // address -> uc_hook, set or idle
  size_t insn_hook_ = 0, watch_hook_ = 0;                  // 0: not installed
  bool watch_hit_ = false;
  bool emulating_ = false;       // inside uc_emu_start
  bool hooks_to_clear_ = false;  // debug hooks to delete at the next stop
  Halt watch_halt_;
  uint64_t grace_event_ = 0;
};

// True when Unicorn's Cortex-M3 rejects `sadd16` (an M4/M33 instruction), as
// the core must; `error` says what happened otherwise.
bool cortex_m3_model_ok(std::string& error);

}  // namespace emu
