// What a debugger sees of the core: why it halted, its register numbering,
// and the breakpoints and RAM watchpoints it set. The runner's side (hooks in
// Unicorn, halting between instructions, reads and writes anywhere the core
// reaches) is in debug_access.cpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

namespace emu {

// Why the core stopped for the debugger.
enum class HaltCause : uint8_t { Request, Breakpoint, Step, Watch, Fault, Reset, Bkpt };
enum class WatchKind : uint8_t { Write, Read, Access };

struct Halt {
  HaltCause cause = HaltCause::Request;
  WatchKind watch_kind = WatchKind::Write;
  uint32_t watch_address = 0;
};

class Debugger {
 public:
  virtual ~Debugger() = default;
  // The core stopped and the clock stands still; returns when it may go on
  // (ImageRunner::resume tells how).
  virtual void halted(const Halt& why) = 0;
  // A hard fault entered HardFault_Handler: halt there.
  virtual bool halt_on_fault() const = 0;
};

// Registers as the debugger numbers them.
enum DebugReg : unsigned {
  kRegPc = 15,
  kRegXpsr = 16,
  kRegMsp,
  kRegPsp,
  kRegPrimask,
  kRegBasepri,
  kRegFaultmask,
  kRegControl,
  kDebugRegs
};

// The breakpoints and watchpoints set now.
class DebugPoints {
 public:
  static constexpr size_t kMaxBreakpoints = 65536;

  bool has_breakpoint(uint32_t address) const { return breakpoints_.count(address) != 0; }
  // False when the table is full; true when present already.
  bool add_breakpoint(uint32_t address);
  bool remove_breakpoint(uint32_t address) { return breakpoints_.erase(address) != 0; }

  bool has_watches() const { return !watches_.empty(); }
  // [ram_base, ram_base + ram_size) only; false for a range outside it.
  bool add_watch(uint32_t address, uint32_t length, WatchKind kind);
  bool remove_watch(uint32_t address, uint32_t length, WatchKind kind);
  // The halt a `size`-byte access at `address` causes, if any.
  std::optional<Halt> watch_hit(bool write, uint32_t address, int size) const;

  void clear() {
    breakpoints_.clear();
    watches_.clear();
  }

 private:
  struct Watch {
    uint32_t address, length;
    WatchKind kind;
  };
  std::unordered_set<uint32_t> breakpoints_;
  std::vector<Watch> watches_;
};

// The access a core would make at `a` with `left` bytes to go: a word where
// it can, else a halfword, else a byte.
inline unsigned natural_width(uint32_t a, size_t left) {
  return (a % 4 == 0 && left >= 4) ? 4 : (a % 2 == 0 && left >= 2) ? 2 : 1;
}

}  // namespace emu
