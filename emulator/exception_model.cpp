/*
 * Applies the core's exception entry, return and fault escalation to the emulated registers and
 * RAM, since the emulator itself only reports that something happened. The emulator's callback
 * merely records a stop reason and its details; entries and returns then rewrite the stack frame,
 * LR, xPSR and PC. The nesting stack and the interrupt controller's active state must change
 * together: an entry pushes and enters, a return pops and leaves. Priorities compare as numbers,
 * the lower one winning, and faults funnel into one hard-fault path that uses the same entry
 * routine as interrupts.
 */
#include "exception_model.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

#include "image_runner.h"
#include "runner_detail.h"

namespace emu {

using detail::hex;
using namespace exc;

// Masks can only lower the number, so they never make a running handler easier to pre-empt. In
// thread mode (256), a BASEPRI group of 5 gives 5, and PRIMASK on top gives 0; an active HardFault
// at -1 stays -1.
int ExceptionStack::execution_priority(int active, uint32_t primask, int basepri_group) {
  int p = active;
  if (primask & 1u) p = std::min(p, 0);
  if (basepri_group >= 0) p = std::min(p, basepri_group);
  return p;
}

// The value must match the nesting: with one exception active only 0xFFFFFFF9 is accepted, with
// two or more only 0xFFFFFFF1. The process-stack value is singled out before that test, so it is
// reported as unsupported rather than as an invalid return.
ExceptionStack::Return ExceptionStack::check_return(uint32_t exc_return) const {
  if (active_.empty()) return Return::ThreadMode;
  if (exc_return == kReturnToProcess) return Return::ProcessStack;
  const bool to_thread = exc_return == kReturnToThread;
  const bool to_handler = exc_return == kReturnToHandler;
  if ((!to_thread && !to_handler) || (to_thread && active_.size() != 1) ||
      (to_handler && active_.size() == 1))
    return Return::Invalid;
  return Return::Ok;
}

// ---- the runner's side ----

int ImageRunner::execution_priority(int active) const {
  // BASEPRI counts in pre-emption groups, as the lines do.
  const auto basepri = static_cast<uint8_t>(read_reg(UC_ARM_REG_BASEPRI) & 0xF0u);
  // Zero becomes -1 because BASEPRI 0 disables masking, while group 0 would be the strongest mask.
  const int group = basepri == 0 ? -1 : board_.nvic().preemption(basepri);
  return ExceptionStack::execution_priority(active, read_reg(UC_ARM_REG_PRIMASK), group);
}

// Asks the controller twice, first against the active handler alone and then with the masks
// applied. A line that passes the first test but not the second is held back only by PRIMASK or
// BASEPRI, which masked_pending_ remembers.
bool ImageRunner::interrupt_due() {
  dirty_ = false;
  const int active = active_priority();
  if (board_.nvic().next(active) < 0) {
    masked_pending_ = false;
    return false;
  }
  const int exec = execution_priority(active);
  if (exec < active && board_.nvic().next(exec) < 0) {
    masked_pending_ = true;
    return false;
  }
  masked_pending_ = false;
  return true;
}

void ImageRunner::take_interrupt(uint32_t pc) {
  if (read_reg(UC_ARM_REG_XPSR) & kItMask) {
    // Inside an IT block: the check waits for the next block.
    no_check_at_ = pc;
    // interrupt_due cleared this flag, so it is set again to keep the postponed check alive.
    dirty_ = true;
    return;
  }
  // The line is chosen here afresh, so nothing is entered if none qualifies any more.
  const int irq = board_.nvic().next(execution_priority(active_priority()));
  if (irq < 0) return;
  enter_exception(kIrq0 + irq, board_.nvic().priority(irq), pc, false);
}

uint32_t ImageRunner::vector(int exception) const {
  uint32_t v = 0;
  std::memcpy(&v, flash_.data() + 4 * exception, 4);
  return v;
}

// False means the requested handler was not entered; after a bad vector HardFault may have been
// entered in its place. A tail-chained entry reuses the frame already on the stack, so it skips
// stacking and ignores return_address.
bool ImageRunner::enter_exception(int exception, int priority, uint32_t return_address,
                                  bool tail_chain) {
  if (!tail_chain) {
    if (exceptions_.empty() && (read_reg(UC_ARM_REG_CONTROL) & 2u)) {
      fatal(
          "the firmware runs on the process stack (CONTROL.SPSEL), which the runner does not "
          "support");
      return false;
    }
    const uint32_t sp = read_reg(UC_ARM_REG_SP);
    const uint32_t xpsr = read_reg(UC_ARM_REG_XPSR);
    // With SP at 0x20001004 the frame goes to 0x20000FE0 and the stacked xPSR gets bit 9, which
    // tells the return to add 4 after the 32 bytes and arrive at 0x20001004 again.
    const uint32_t frame = ExceptionStack::frame_address(sp);
    if (frame < stats_.deepest_sp) stats_.deepest_sp = frame;
    if (frame < stack_.bottom || sp > stack_.top) {
      char buf[160];
      std::snprintf(buf, sizeof buf,
                    "stack overflow: the exception frame of exception %d would reach 0x%08X, "
                    "outside pulStack (0x%08X-0x%08X)",
                    exception, frame, stack_.bottom, stack_.top - 1);
      fatal(buf);
      return false;
    }
    const uint32_t words[8] = {reg(0),         reg(1),
                               reg(2),         reg(3),
                               reg(12),        read_reg(UC_ARM_REG_LR),
                               return_address, ExceptionStack::stacked_xpsr(xpsr, sp)};
    if (!write_memory(frame, words, sizeof words)) {
      fatal("the exception frame at " + hex(frame) + " is not in RAM");
      return false;
    }
    write_reg(UC_ARM_REG_SP, frame);
    // Must precede the push below: the value describes the nesting that was interrupted, so the
    // first exception gets the return-to-thread value.
    write_reg(UC_ARM_REG_LR, exceptions_.entry_exc_return());
  }
  const uint32_t handler = vector(exception);
  if ((handler & 1u) == 0) {
    // Vectoring to ARM state is an INVSTATE usage fault.
    if (exception == kHardFault) {
      fatal("lockup: the HardFault vector " + hex(handler) + " is not a Thumb address");
      return false;
    }
    hard_fault(
        "vector " + std::to_string(exception) + " (" + hex(handler) + ") is not a Thumb address",
        handler, {cfsr::kInvstate, hfsr::kForced});
    return false;
  }
  // The handler starts with the flags as they were, no IT state, in Thumb.
  const uint32_t flags = read_reg(UC_ARM_REG_XPSR) & kFlagsMask;
  write_reg(UC_ARM_REG_XPSR, flags | kThumb | static_cast<uint32_t>(exception));
  set_pc(handler);
  exceptions_.push(exception, priority);
  if (exception >= kIrq0) board_.nvic().enter(exception - kIrq0);
  ++stats_.exceptions;
  if (tail_chain) ++stats_.tail_chains;
  prev_branch_ = false;
  dirty_ = true;
  // The wait states count twice, for the vector fetch and for the refill at the handler. At 2 wait
  // states an entry costs 12 + 4 = 16 cycles and a tail-chain 6 + 4 = 10.
  charge((tail_chain ? CycleModel::kTailChain : CycleModel::kEntry) + 2 * timing_.wait_states());
  return true;
}

void ImageRunner::exception_return(uint32_t exc_return) {
  switch (exceptions_.check_return(exc_return)) {
    case ExceptionStack::Return::ThreadMode:
      // No exception return in thread mode: a fetch from the never-execute region.
      hard_fault("branch to " + hex(exc_return) + " (an EXC_RETURN value) in thread mode",
                 exc_return & ~1u, {cfsr::kIaccviol, hfsr::kForced});
      return;
    case ExceptionStack::Return::ProcessStack:
      fatal(
          "exception return to the process stack (EXC_RETURN 0xFFFFFFFD), which the runner does "
          "not support");
      return;
    case ExceptionStack::Return::Invalid: {
      // INVPC usage fault, escalated.
      char buf[128];
      std::snprintf(buf, sizeof buf,
                    "exception return with EXC_RETURN 0x%08X from exception %d, %zu exception(s) "
                    "active",
                    exc_return, exceptions_.innermost().exception, exceptions_.depth());
      hard_fault(buf, exc_return & ~1u, {cfsr::kInvpc, hfsr::kForced});
      return;
    }
    case ExceptionStack::Return::Ok:
      break;
  }
  // Popped before the controller is asked again, so that pending lines compete with the code being
  // returned to and not with the handler that just ended.
  const ActiveException done = exceptions_.pop();
  if (done.exception >= kIrq0) board_.nvic().leave(done.exception - kIrq0);

  // Tail-chain into a line that may run where the return would land.
  const int irq = board_.nvic().next(execution_priority(active_priority()));
  if (irq >= 0) {
    // The frame stays on the stack for the next handler, whose own return needs this same
    // EXC_RETURN value.
    write_reg(UC_ARM_REG_LR, exc_return);
    enter_exception(kIrq0 + irq, board_.nvic().priority(irq), 0, true);
    return;
  }

  const uint32_t sp = read_reg(UC_ARM_REG_SP);
  uint32_t f[8];
  if (!read_memory(sp, f, sizeof f)) {
    fatal("the exception frame at " + hex(sp) + " is not in RAM");
    return;
  }
  if (sp + kFrameBytes > stack_.top) {
    fatal("stack underflow: the exception frame at " + hex(sp) + " runs above pulStack");
    return;
  }
  write_reg(UC_ARM_REG_R0, f[0]);
  write_reg(UC_ARM_REG_R1, f[1]);
  write_reg(UC_ARM_REG_R2, f[2]);
  write_reg(UC_ARM_REG_R3, f[3]);
  write_reg(UC_ARM_REG_R12, f[4]);
  write_reg(UC_ARM_REG_LR, f[5]);
  const uint32_t xpsr = f[7];
  write_reg(UC_ARM_REG_SP, ExceptionStack::sp_after(sp, xpsr));
  // The exception number comes from the nesting stack rather than the frame, and the padding bit
  // is dropped because it has meaning only in a stacked xPSR.
  write_reg(UC_ARM_REG_XPSR, (xpsr & ~(kFramePadded | kIpsrMask)) | exceptions_.ipsr());
  set_pc(f[6]);
  prev_branch_ = false;
  dirty_ = true;
  sp_check_ = true;
  charge(CycleModel::kReturn + timing_.wait_states());
}

// Status is recorded before the lockup test, so the fault registers also describe a fault raised
// inside HardFault_Handler, which ends in a lockup.
void ImageRunner::hard_fault(const std::string& why, uint32_t pc, FaultStatus status) {
  sync_time();
  core_regs_.record(status);
  if (!exceptions_.empty() && exceptions_.innermost().exception == kHardFault) {
    fatal("lockup: " + why + " at PC " + hex(pc) + " inside HardFault_Handler");
    return;
  }
  char when[48];
  std::snprintf(when, sizeof when, "%.3f us", board::to_us(board_.clock().now()));
  const std::string insn = disassemble(pc);
  const std::string reason = "hard fault: " + why + " at PC " + hex(pc) +
                             (insn.empty() ? "" : ": " + insn) + " (HardFault_Handler entered at " +
                             when + ")";
  if (!enter_exception(kHardFault, -1, pc, false)) return;
  if (debugger_ && debugger_->halt_on_fault()) {
    std::fprintf(stderr, "%s; halted for the debugger\n", reason.c_str());
    fault_halt_ = true;
    request_halt();
  }
  if (!hard_fault_seen_) {
    hard_fault_seen_ = true;
    // Only the first hard fault starts the grace period, after which the run ends with code 1;
    // reset_core cancels it. The reason is captured by value because the event outlives this call.
    grace_event_ = board_.clock().schedule_in(options_.hard_fault_grace,
                                              [this, reason] { board_.end_run(1, reason); });
    // The new event may be due before the one cached here.
    next_event_ = board_.clock().next_event();
  }
}

// What the emulator's exception means on the M3: an exception return, a
// semihosting call, a debugger's BKPT, an SVC or a fault.
void ImageRunner::on_interrupt(uint32_t intno) {
  using namespace detail;
  const uint32_t pc = read_reg(UC_ARM_REG_PC);
  if ((intno == kExcpExceptionExit || intno == kExcpPrefetchAbort) && pc >= kExcReturnMin) {
    // Bit 0 is put back to recover the full EXC_RETURN value: 0xFFFFFFF8 becomes 0xFFFFFFF9.
    return_value_ = pc | 1u;
    stop_ = Stop::Return;
  } else if (intno == kExcpBkpt && is_semihosting_call(pc)) {
    fault_pc_ = pc;
    stop_ = Stop::Semihost;
    charged_resume_ = pc;
    resume_pc_ = pc;
    resume_known_ = true;
  } else if (intno == kExcpBkpt && debugger_ && debugger_->halt_on_fault()) {
    // With a debugger attached BKPT halts the core at the instruction.
    halt_ = Halt{HaltCause::Bkpt};
    stop_ = Stop::Debug;
    charged_resume_ = pc;
    resume_pc_ = pc;
    resume_known_ = true;
  } else if (intno == kExcpSwi) {
    fault_pc_ = pc;
    stop_ = Stop::Svc;
  } else {
    // Starts as an escalated fault with no cause bit; the cases add one, except that BKPT replaces
    // the HFSR value and an unknown number leaves CFSR at 0.
    fault_status_ = {0, hfsr::kForced};
    switch (intno) {
      case kExcpUdef:
        if (!(read_reg(UC_ARM_REG_XPSR) & kThumb)) {
          // A branch to an even address cleared EPSR.T: the core faults on the next instruction.
          fault_why_ = "invalid state (EPSR.T clear: a branch to an even address)";
          fault_status_.cfsr = cfsr::kInvstate;
          break;
        }
        fault_why_ = "undefined instruction";
        fault_status_.cfsr = cfsr::kUndefinstr;
        break;
      case kExcpNocp:
        fault_why_ = "coprocessor instruction (no coprocessor on this core)";
        fault_status_.cfsr = cfsr::kNocp;
        break;
      case kExcpInvstate:
        fault_why_ = "invalid state (ARM state or a bad EPSR)";
        fault_status_.cfsr = cfsr::kInvstate;
        break;
      case kExcpBkpt:
        fault_why_ = "breakpoint instruction (no debugger attached)";
        fault_status_.hfsr = hfsr::kDebugevt;
        break;
      case kExcpUnaligned:
        fault_why_ = "unaligned access";
        fault_status_.cfsr = cfsr::kUnaligned;
        break;
      case kExcpPrefetchAbort:
        fault_why_ = "instruction fetch fault";
        fault_status_.cfsr = cfsr::kIbuserr;
        break;
      case kExcpDataAbort:
        fault_why_ = "data access fault";
        fault_status_.cfsr = cfsr::kPreciserr;
        break;
      default:
        fault_why_ = "processor exception " + std::to_string(intno);
        break;
    }
    fault_pc_ = pc;
    stop_ = Stop::Fault;
  }
  uc_emu_stop(uc_);
}

}  // namespace emu
