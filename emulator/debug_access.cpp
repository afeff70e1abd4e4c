#include "debug_access.h"

#include <unicorn/unicorn.h>

#include <algorithm>

#include "image_runner.h"
#include "runner_detail.h"

namespace emu {

using detail::hex;
using detail::in_flash;

bool DebugPoints::add_breakpoint(uint32_t address) {
  if (breakpoints_.count(address)) return true;
  if (breakpoints_.size() >= kMaxBreakpoints) return false;
  breakpoints_.insert(address);
  return true;
}

bool DebugPoints::add_watch(uint32_t address, uint32_t length, WatchKind kind) {
  if (length == 0 || address < hw::kSramBase ||
      address + uint64_t{length} > uint64_t{hw::kSramBase} + hw::kSramSize)
    return false;
  watches_.push_back({address, length, kind});
  return true;
}

bool DebugPoints::remove_watch(uint32_t address, uint32_t length, WatchKind kind) {
  for (auto it = watches_.begin(); it != watches_.end(); ++it) {
    if (it->address == address && it->length == length && it->kind == kind) {
      watches_.erase(it);
      return true;
    }
  }
  return false;
}

std::optional<Halt> DebugPoints::watch_hit(bool write, uint32_t address, int size) const {
  for (const Watch& w : watches_) {
    if (address >= w.address + w.length || address + static_cast<uint32_t>(size) <= w.address)
      continue;
    if (w.kind == WatchKind::Write && !write) continue;
    if (w.kind == WatchKind::Read && write) continue;
    return Halt{HaltCause::Watch, w.kind, std::max(address, w.address)};
  }
  return std::nullopt;
}

// ---- the runner's side ----

namespace {

void insn_cb(uc_engine*, uint64_t address, uint32_t, void* user) {
  static_cast<ImageRunner*>(user)->on_insn(static_cast<uint32_t>(address), false);
}
void breakpoint_cb(uc_engine*, uint64_t address, uint32_t, void* user) {
  static_cast<ImageRunner*>(user)->on_insn(static_cast<uint32_t>(address), true);
}
void watch_cb(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  static_cast<ImageRunner*>(user)->on_watch(type == UC_MEM_WRITE, static_cast<uint32_t>(address),
                                            size);
}

}  // namespace

std::string ImageRunner::disassemble(uint32_t address) const {
  uint8_t code[4] = {};
  if (uc_mem_read(uc_, address, code, 4) != UC_ERR_OK &&
      uc_mem_read(uc_, address, code, 2) != UC_ERR_OK)
    return {};
  return emu::disassemble(code, sizeof code, address);
}

void ImageRunner::attach(Debugger* d, bool halt_at_reset) {
  debugger_ = d;
  halt_at_start_ = halt_at_reset;
}

// Unicorn's full flush touches its whole code buffer (a GiB of memory, seconds);
// dropping the translations of the code regions is quick. Only ever between
// two emu_start calls: never from a hook.
void ImageRunner::flush_translations() {
  uc_ctl_remove_cache(uc_, kFlashBase, kFlashBase + kFlashSize);
  uc_ctl_remove_cache(uc_, hw::kFlashAliasBase, hw::kFlashAliasBase + kFlashSize);
  uc_ctl_remove_cache(uc_, kRamBase, kRamBase + kRamSize);
}

// Hooks on every instruction (slow) from the first step or watchpoint of a
// session; breakpoints have a hook each. Debug hooks are added once and
// deleted only all together when the debugger leaves: Unicorn 2.0.1 inlines
// a code hook's callback into the translated blocks and keeps one record per
// callback, and blocks translated, chained and invalidated again and again
// as hooks came and went crashed it in its block chaining
// (tb_set_jmp_target) after long stepping sessions.
void ImageRunner::update_debug_hooks() {
  const bool want_insn = stepping_ || points_.has_watches();
  bool changed = false;
  if (want_insn && insn_hook_ == 0) {
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(insn_cb), this, 1, 0);
    insn_hook_ = h;
    changed = true;
  }
  if (points_.has_watches() && watch_hook_ == 0) {
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(watch_cb),
                this, kRamBase, kRamBase + kRamSize - 1);
    watch_hook_ = h;
    changed = true;
  }
  if (changed) flush_translations();
}

bool ImageRunner::add_breakpoint(uint32_t address) {
  address &= ~1u;
  if (points_.has_breakpoint(address)) return true;
  if (!points_.add_breakpoint(address)) return false;
  if (breakpoint_hooks_.count(address)) return true;  // its hook is still in place
  uc_hook h;
  if (uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(breakpoint_cb), this, address,
                  address) != UC_ERR_OK) {
    points_.remove_breakpoint(address);
    return false;
  }
  breakpoint_hooks_[address] = h;
  uc_ctl_remove_cache(uc_, address, address + 4);
  return true;
}

// The hook stays (idle) until the debugger leaves; gdb removes and inserts
// its breakpoints at every stop.
bool ImageRunner::remove_breakpoint(uint32_t address) {
  return points_.remove_breakpoint(address & ~1u);
}

bool ImageRunner::add_watchpoint(uint32_t address, uint32_t length, WatchKind kind) {
  if (!points_.add_watch(address, length, kind)) return false;
  update_debug_hooks();
  return true;
}

bool ImageRunner::remove_watchpoint(uint32_t address, uint32_t length, WatchKind kind) {
  if (!points_.remove_watch(address, length, kind)) return false;
  update_debug_hooks();
  return true;
}

// From a clock event (a client gone while the core runs) the hooks go at the
// next stop between two emu_start calls: never from inside the emulator.
void ImageRunner::clear_debug_points() {
  points_.clear();
  watch_hit_ = false;
  stepping_ = false;
  if (emulating_) {
    hooks_to_clear_ = true;
    if (in_hook_) {
      stop_at(hook_block_);
    } else {
      uc_emu_stop(uc_);
    }
    return;
  }
  delete_debug_hooks();
}

void ImageRunner::delete_debug_hooks() {
  hooks_to_clear_ = false;
  const bool had = !breakpoint_hooks_.empty() || insn_hook_ != 0 || watch_hook_ != 0;
  for (auto& [a, h] : breakpoint_hooks_) uc_hook_del(uc_, h);
  breakpoint_hooks_.clear();
  if (insn_hook_ != 0) uc_hook_del(uc_, insn_hook_);
  if (watch_hook_ != 0) uc_hook_del(uc_, watch_hook_);
  insn_hook_ = watch_hook_ = 0;
  if (had) flush_translations();
}

void ImageRunner::on_watch(bool write, uint32_t address, int size) {
  if (watch_hit_) return;
  if (const std::optional<Halt> hit = points_.watch_hit(write, address, size)) {
    watch_hit_ = true;
    watch_halt_ = *hit;
  }
}

// The hook runs before the instruction at `address`; a stop here leaves it
// unexecuted. A watched access stops at the instruction after it.
void ImageRunner::on_insn(uint32_t address, bool breakpoint_hook) {
  if (stop_ != Stop::None || stop_requested_) return;
  // With the hook on every instruction present, that one alone decides.
  if (breakpoint_hook && insn_hook_ != 0) return;
  const bool first = first_insn_;
  first_insn_ = false;
  if (watch_hit_) {
    watch_hit_ = false;
    halt_from_hook(address, watch_halt_);
    return;
  }
  if (first && address == resume_address_) return;
  if (stepping_) {
    halt_from_hook(address, Halt{HaltCause::Step});
  } else if (points_.has_breakpoint(address)) {
    halt_from_hook(address, Halt{HaltCause::Breakpoint});
  }
}

void ImageRunner::halt_from_hook(uint32_t address, const Halt& why) {
  halt_ = why;
  stop_ = Stop::Debug;
  charged_resume_ = address;
  stop_at(address);
}

void ImageRunner::debug_halt(const Halt& why) {
  sync_time();
  stepping_ = false;
  step_ = false;
  watch_hit_ = false;
  core_regs_.set_halted(true);
  if (debugger_) debugger_->halted(why);
  core_regs_.set_halted(false);
  stepping_ = step_;
  first_insn_ = true;
  resume_address_ = read_reg(UC_ARM_REG_PC) & ~1u;
  update_debug_hooks();
}

namespace {
// The debugger's registers after r0-r15, in its numbering.
constexpr int kSystemRegIds[] = {UC_ARM_REG_XPSR,    UC_ARM_REG_MSP,     UC_ARM_REG_PSP,
                                 UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK,
                                 UC_ARM_REG_CONTROL};
}  // namespace

uint32_t ImageRunner::debug_reg(unsigned n) const {
  if (n < 16) return n == kRegPc ? reg(n) & ~1u : reg(n);
  if (n < kDebugRegs) return read_reg(kSystemRegIds[n - 16]);
  return 0;
}

void ImageRunner::set_debug_reg(unsigned n, uint32_t v) {
  if (n < 13) {
    write_reg(UC_ARM_REG_R0 + static_cast<int>(n), v);
  } else if (n == 13) {
    write_reg(UC_ARM_REG_SP, v);
    sp_check_ = true;
  } else if (n == 14) {
    write_reg(UC_ARM_REG_LR, v);
  } else if (n == kRegPc) {
    set_pc(v & ~1u);
    // A new place: nothing of it is paid yet, and the branch there is the debugger's.
    charged_resume_ = 1;
    prev_branch_ = false;
  } else if (n < kDebugRegs) {
    write_reg(kSystemRegIds[n - 16], v);
    dirty_ = true;
  }
}

namespace {
// Registers the board's models or the core answer, with their side effects.
bool in_periph(uint32_t a) {
  return a - hw::kPeriphRegionBase < hw::kPeriphRegionSize || a - hw::kScsBase < hw::kScsSize ||
         CoreRegs::owns(a);
}
}  // namespace

bool ImageRunner::debug_read(uint32_t address, uint8_t* out, size_t n, std::string& error) {
  sync_time();
  for (size_t i = 0; i < n;) {
    const uint32_t a = address + static_cast<uint32_t>(i);
    if (in_periph(a)) {
      const unsigned size = natural_width(a, n - i);
      std::string complaint;
      core_regs_.set_debugger(debugger_ && debugger_->halt_on_fault());
      const uint32_t v = CoreRegs::owns(a) ? core_regs_.read(a, size, stats_.cycles)
                                           : board_.debug_read(a, size, complaint);
      if (!complaint.empty()) {
        error = complaint;
        return false;
      }
      for (unsigned k = 0; k < size; ++k) out[i + k] = static_cast<uint8_t>(v >> (8 * k));
      i += size;
      continue;
    }
    if (uc_mem_read(uc_, a, out + i, 1) != UC_ERR_OK) {
      error = "nothing at " + hex(a);
      return false;
    }
    ++i;
  }
  return true;
}

bool ImageRunner::debug_write(uint32_t address, const uint8_t* in, size_t n, std::string& error) {
  sync_time();
  bool code_changed = false;
  for (size_t i = 0; i < n;) {
    const uint32_t a = address + static_cast<uint32_t>(i);
    if (in_periph(a)) {
      const unsigned size = natural_width(a, n - i);
      uint32_t v = 0;
      for (unsigned k = 0; k < size; ++k) v |= uint32_t{in[i + k]} << (8 * k);
      std::string complaint;
      if (CoreRegs::owns(a)) {
        core_regs_.write(a, v, size, stats_.cycles);
      } else {
        board_.debug_write(a, v, size, complaint);
      }
      if (!complaint.empty()) {
        error = complaint;
        return false;
      }
      if (detail::in_clock_config(a)) refresh_clock_config();
      dirty_ = true;
      i += size;
      continue;
    }
    if (in_flash(a)) {
      flash_[(a >= kFlashBase ? a - kFlashBase : a)] = in[i];
      code_changed = true;
    } else if (detail::in_ram(a)) {
      ram_[a - kRamBase] = in[i];
      code_changed = true;  // code may run from RAM
    } else {
      error = "nothing writable at " + hex(a);
      return false;
    }
    ++i;
  }
  if (code_changed) {
    // The translations and the blocks' classes may describe the old bytes.
    flush_translations();
    timing_.forget(address, n);
  }
  return true;
}

void ImageRunner::reset_core() {
  sync_time();
  for (const ActiveException& a : exceptions_.active())
    if (a.exception >= exc::kIrq0) board_.nvic().leave(a.exception - exc::kIrq0);
  exceptions_.clear();
  std::string ignored;
  for (uint32_t off = 0; off < 0x20; off += 4) {
    board_.debug_write(hw::NVIC_BASE + hw::nvic::ICER + off, 0xFFFFFFFFu, 4, ignored);
    board_.debug_write(hw::NVIC_BASE + hw::nvic::ICPR + off, 0xFFFFFFFFu, 4, ignored);
  }
  board_.debug_write(hw::SysTick_BASE + hw::systick::CTRL, 0, 4, ignored);
  for (int r = 0; r < 13; ++r) write_reg(UC_ARM_REG_R0 + r, 0);
  write_reg(UC_ARM_REG_LR, 0xFFFFFFFFu);
  write_reg(UC_ARM_REG_CONTROL, 0);
  write_reg(UC_ARM_REG_PRIMASK, 0);
  write_reg(UC_ARM_REG_BASEPRI, 0);
  write_reg(UC_ARM_REG_FAULTMASK, 0);
  write_reg(UC_ARM_REG_SP, vector(0));
  write_reg(UC_ARM_REG_XPSR, exc::kThumb);
  set_pc(vector(1) & ~1u);
  if (grace_event_ != 0) board_.clock().cancel(grace_event_);
  grace_event_ = 0;
  hard_fault_seen_ = false;
  charged_resume_ = 1;
  prev_branch_ = false;
  dirty_ = true;
  sp_check_ = true;
  stats_.deepest_sp = vector(0);
  next_event_ = board_.clock().next_event();
}

}  // namespace emu
