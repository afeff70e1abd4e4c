#include "board/board.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "board/stall_watch.h"

namespace board {

namespace {
using hw::kScsBase;
// Inside [base, base + size) of a core block.
constexpr bool in_block(uint32_t address, uint32_t base, uint32_t size) {
  return address - base < size;
}
constexpr Time kExceptionEntry = 12 * kUnitsPerCpuCycle;
}  // namespace

uint32_t Device::unimplemented(uint32_t offset, const char* what) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s of unimplemented register at offset 0x%03X", what, offset);
  board_.complain(name_, buf);
  return 0;
}

Board::Board() {
  map(hw::AFIO_BASE, kPage, afio_, Gate::Afio);
  map(hw::GPIOA_BASE, kPage, gpioa_, Gate::GpioA);
  map(hw::GPIOB_BASE, kPage, gpiob_, Gate::GpioB);
  map(hw::GPIOC_BASE, kPage, gpioc_, Gate::GpioC);
  map(hw::RCC_BASE, kPage, rcc_, Gate::None);
  map(hw::FLASH_R_BASE, kPage, flash_, Gate::None);
}

Board::~Board() {
  if (watchdog_) {
    // The flag has to be set before join(), which would otherwise wait for a thread that was never
    // told to stop.
    watchdog_stop_ = true;
    watchdog_->join();
  }
}

// Fills one table slot per 0x400-byte page, so a device of 0x800 bytes takes two slots that share
// one base. The index is not checked: base and size must lie inside the peripheral window, and
// mapping a page again replaces its device.
void Board::map(uint32_t base, uint32_t size, Device& dev, Gate gate) {
  for (uint32_t a = base; a < base + size; a += kPage)
    pages_[(a - kPeriphBase) / kPage] = {&dev, base, gate, Rcc::gate_bit(gate)};
}

GpioPort& Board::gpio(char port) {
  switch (port) {
    case 'A':
      return gpioa_;
    case 'B':
      return gpiob_;
    default:
      return gpioc_;
  }
}

uint32_t Board::read(uint32_t address, unsigned size) {
  step();
  if (address >= kScsBase) {
    if (in_block(address, hw::SysTick_BASE, hw::kSysTickSize))
      return systick_.read(address - hw::SysTick_BASE, size);
    if (in_block(address, hw::NVIC_BASE, hw::kNvicSize))
      return nvic_.read(address - hw::NVIC_BASE, size);
    if (in_block(address, hw::SCB_BASE, hw::kScbSize))
      return scb_.read(address - hw::SCB_BASE, size);
  } else if (Slot* s = slot_for(address)) {
    if (s->gate_bit != 0 && !(rcc_.enables() & s->gate_bit)) {
      complain(s->dev->name(), "read with its clock off");
      return 0;
    }
    return s->dev->read(address - s->base, size);
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "read of unmapped address 0x%08X", address);
  complain("bus", buf);
  return 0;
}

void Board::write(uint32_t address, uint32_t value, unsigned size) {
  step();
  ++stores_;
  if (address >= kScsBase) {
    if (in_block(address, hw::SysTick_BASE, hw::kSysTickSize))
      return systick_.write(address - hw::SysTick_BASE, value, size);
    if (in_block(address, hw::NVIC_BASE, hw::kNvicSize)) {
      nvic_.write(address - hw::NVIC_BASE, value, size);
      return;
    }
    if (in_block(address, hw::SCB_BASE, hw::kScbSize))
      return scb_.write(address - hw::SCB_BASE, value, size);
  } else if (Slot* s = slot_for(address)) {
    if (s->gate_bit != 0 && !(rcc_.enables() & s->gate_bit)) {
      complain(s->dev->name(), "written with its clock off");
      return;
    }
    return s->dev->write(address - s->base, value, size);
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "write of unmapped address 0x%08X", address);
  complain("bus", buf);
}

// A debugger's access: its complaints go to `complaint`, and the CPU's access
// counts and the time they charge stay as they were.
class Board::DebugAccess {
 public:
  DebugAccess(Board& b, std::string& complaint)
      : b_(b), accesses_(b.accesses_), stores_(b.stores_), units_(b.access_units_) {
    // With a charge of zero, step() leaves the time where it is. The destructor puts back the
    // charge and both counters, so the CPU's figures do not show the access.
    b.access_units_ = 0;
    b.quiet_ = &complaint;
  }
  ~DebugAccess() {
    b_.quiet_ = nullptr;
    b_.access_units_ = units_;
    b_.accesses_ = accesses_;
    b_.stores_ = stores_;
  }
  DebugAccess(const DebugAccess&) = delete;
  DebugAccess& operator=(const DebugAccess&) = delete;

 private:
  Board& b_;
  const uint64_t accesses_, stores_;
  const Time units_;
};

uint32_t Board::debug_read(uint32_t address, unsigned size, std::string& complaint) {
  // A CTRL read clears COUNTFLAG and, in a poll, moves time on: not for a debugger.
  if (in_block(address, hw::SysTick_BASE, hw::kSysTickSize))
    return systick_.peek(address - hw::SysTick_BASE) >> (8 * (address % 4));
  const DebugAccess access(*this, complaint);
  return read(address, size);
}

void Board::debug_write(uint32_t address, uint32_t value, unsigned size, std::string& complaint) {
  const DebugAccess access(*this, complaint);
  write(address, value, size);
}

// Unmasking takes pending interrupts at once instead of at the next bus access.
void Board::set_primask(bool masked) {
  primask_ = masked;
  if (!masked) take_interrupts();
}

void Board::set_basepri(uint8_t priority) {
  basepri_ = priority;
  take_interrupts();
}

void Board::idle() { step(); }

void Board::spin(uint64_t cycles) {
  const Time end = clock_.now() + cycles * kUnitsPerCpuCycle;
  while (clock_.now() < end) {
    // A spin makes no bus access, so it moves the heartbeat itself; the watchdog would otherwise
    // see a stall.
    heartbeat_.fetch_add(1, std::memory_order_relaxed);
    // Jumps to the next event or the end, whichever is first, but at least one unit ahead so the
    // loop gets on. From 1000, four cycles end at 1100: an event at 1040 gives stops at 1040 and
    // 1100, with interrupts taken at both.
    clock_.advance_to(std::min(end, std::max(clock_.next_event(), clock_.now() + 1)));
    take_interrupts();
  }
}

void Board::set_irq_level(int irq, bool high) { nvic_.set_level(irq, high); }

void Board::run_interrupts() {
  for (;;) {
    const int irq = nvic_.next(execution_priority());
    if (irq < 0) return;
    nvic_.enter(irq);
    const int saved = running_priority_;
    running_priority_ = nvic_.priority(irq);
    stack_.push_back(irq);
    clock_.advance(kExceptionEntry);
    irq_handler_(irq);
    stack_.pop_back();
    running_priority_ = saved;
    nvic_.leave(irq);
    if (primask_) return;
  }
}

void Board::complain(const std::string& who, const std::string& what) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%.3f", to_us(clock_.now()));
  std::string msg = std::string(stamp) + " us: " + who + ": " + what;
  if (quiet_) {
    // A debugger gets just the first complaint, without the time stamp, and it is neither stored
    // nor passed to the handler.
    if (quiet_->empty()) *quiet_ = who + ": " + what;
    return;
  }
  complaints_.push_back(msg);
  if (on_complaint_)
    on_complaint_(msg);
  else
    std::fprintf(stderr, "board complaint: %s\n", msg.c_str());
}

// With an end handler set, this returns to its caller once the handler does; without one the
// process exits here.
void Board::end_run(int status, const std::string& reason) {
  trace_.flush();
  if (on_end_) {
    on_end_(status, reason);
    return;
  }
  std::fprintf(stderr, "%s\n", reason.c_str());
  std::exit(status);
}

void Board::start_watchdog(double seconds) {
  watchdog_ = std::make_unique<std::thread>(watch_for_stall(
      [this] { return heartbeat_.load(); }, seconds, std::chrono::milliseconds(100),
      watchdog_stop_, [this](double idle) {
        std::fprintf(stderr,
                     "watchdog: the firmware made no bus access for %.1f s of wall time "
                     "(stuck in a loop that touches no register) at %.3f us\n",
                     idle, to_us(clock_.now()));
        std::fflush(stderr);
        // The trace up to the stall is what explains it; stdio locks the file.
        trace_.flush();
        // _Exit runs no destructors or exit handlers, which would otherwise run while the firmware
        // is still looping.
        std::_Exit(1);
      }));
}

}  // namespace board
