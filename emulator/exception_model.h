// The Cortex-M3's exception rules on the main stack, as the runner applies
// them at block boundaries (Unicorn has no NVIC): the nesting of active
// exceptions and their priorities, the running priority with PRIMASK and
// BASEPRI, the eight-word frame (8-byte aligned, xPSR bit 9 when padded) and
// the EXC_RETURN values that end a handler. The process stack is not
// supported. The register and memory work is the runner's
// (exception_model.cpp holds both).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace emu {

namespace exc {
constexpr int kHardFault = 3;
constexpr int kSvcall = 11;
constexpr int kIrq0 = 16;         // exception number of interrupt line 0
constexpr int kNoPriority = 256;  // thread mode: below every exception
// xPSR: the IT/ICI bits, the stack-alignment bit of a frame, the Thumb bit.
constexpr uint32_t kItMask = 0x0600FC00u;
constexpr uint32_t kFramePadded = 1u << 9;
constexpr uint32_t kThumb = 1u << 24;
constexpr uint32_t kIpsrMask = 0x1FFu;
constexpr uint32_t kFlagsMask = 0xF8000000u;  // N Z C V Q
// EXC_RETURN: a branch to 0xFFFFFFE0 or above from a handler.
constexpr uint32_t kExcReturnMin = 0xFFFFFFE0u;
constexpr uint32_t kReturnToHandler = 0xFFFFFFF1u;
constexpr uint32_t kReturnToThread = 0xFFFFFFF9u;
constexpr uint32_t kReturnToProcess = 0xFFFFFFFDu;
constexpr uint32_t kFrameBytes = 32;
}  // namespace exc

struct ActiveException {
  int exception;
  int priority;
};

class ExceptionStack {
 public:
  enum class Return : uint8_t {
    Ok,            // to the handler or thread below
    ThreadMode,    // no exception active: a fetch from the never-execute region
    ProcessStack,  // to the process stack, which the runner does not support
    Invalid,       // a value or a nesting the core refuses (INVPC)
  };

  bool empty() const { return active_.empty(); }
  size_t depth() const { return active_.size(); }
  const ActiveException& innermost() const { return active_.back(); }
  const std::vector<ActiveException>& active() const { return active_; }
  int active_priority() const {
    return active_.empty() ? exc::kNoPriority : active_.back().priority;
  }
  // `active` lowered by PRIMASK (to 0) and by BASEPRI's pre-emption group
  // (`basepri_group` < 0: BASEPRI is 0 and masks nothing).
  static int execution_priority(int active, uint32_t primask, int basepri_group);

  void push(int exception, int priority) { active_.push_back({exception, priority}); }
  ActiveException pop() {
    const ActiveException a = active_.back();
    active_.pop_back();
    return a;
  }
  void clear() { active_.clear(); }

  // LR on entry from the present nesting.
  uint32_t entry_exc_return() const {
    return active_.empty() ? exc::kReturnToThread : exc::kReturnToHandler;
  }
  Return check_return(uint32_t exc_return) const;
  // The IPSR after a return: the exception now innermost, 0 in thread mode.
  uint32_t ipsr() const {
    return active_.empty() ? 0u : static_cast<uint32_t>(active_.back().exception);
  }

  // Where the frame goes for a stack pointer, and the xPSR word it holds.
  static uint32_t frame_address(uint32_t sp) { return (sp - exc::kFrameBytes) & ~7u; }
  static uint32_t stacked_xpsr(uint32_t xpsr, uint32_t sp) {
    return (xpsr & ~exc::kFramePadded) | ((sp & 4u) != 0 ? exc::kFramePadded : 0u);
  }
  // The stack pointer once the frame at `frame` is popped.
  static uint32_t sp_after(uint32_t frame, uint32_t stacked_xpsr) {
    return frame + exc::kFrameBytes + ((stacked_xpsr & exc::kFramePadded) ? 4u : 0u);
  }

 private:
  std::vector<ActiveException> active_;
};

}  // namespace emu
