// The microcontroller side of the virtual board: one address-mapped bus with a
// per-access cost, the virtual clock, the interrupt controller and the core
// peripherals every firmware needs. Devices of the scope itself are added by
// ScopeBoard (scope_board.h).
#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "board/clock.h"
#include "board/gpio.h"
#include "hw/stm32f103_map.h"
#include "board/nvic.h"
#include "board/rcc.h"
#include "board/systick.h"
#include "board/trace.h"

namespace board {

class Board {
 public:
  static constexpr uint32_t kPeriphBase = hw::kPeriphBase;
  static constexpr uint32_t kPeriphSize = hw::kPeriphSize;
  static constexpr uint32_t kPage = hw::kPeriphPage;

  Board();
  virtual ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  Clock& clock() { return clock_; }
  const Clock& clock() const { return clock_; }
  Trace& trace() { return trace_; }

  // ---- the bus as the CPU sees it ----
  uint32_t read(uint32_t address, unsigned size);
  void write(uint32_t address, uint32_t value, unsigned size);
  void set_primask(bool masked);
  bool primask() const { return primask_; }
  // BASEPRI: lines whose pre-emption group is not above its group wait.
  void set_basepri(uint8_t priority);
  uint8_t basepri() const { return basepri_; }
  // Code spinning without register accesses: time runs, interrupts are taken.
  void idle();
  // A busy loop of `cycles` CPU cycles without register accesses, run at
  // once: time passes as it would, interrupts are taken along the way.
  void spin(uint64_t cycles);
  uint64_t accesses() const { return accesses_; }
  uint64_t stores() const { return stores_; }
  // CPU cycles charged per bus access (the code around it included).
  void set_access_cycles(unsigned c) { access_units_ = c * kUnitsPerCpuCycle; }

  void map(uint32_t base, uint32_t size, Device& dev, Gate gate);

  // A debugger's access: what the models would complain about comes back in
  // `complaint` instead of ending the run; nothing is counted as a CPU access.
  uint32_t debug_read(uint32_t address, unsigned size, std::string& complaint);
  void debug_write(uint32_t address, uint32_t value, unsigned size, std::string& complaint);

  // ---- interrupts ----
  // The firmware's handler for a device interrupt line (IRQ number).
  void set_irq_handler(std::function<void(int irq)> fn) { irq_handler_ = std::move(fn); }
  void set_irq_level(int irq, bool high);
  // Priority of the running code: 256 in thread mode.
  int running_priority() const { return running_priority_; }
  int active_irq() const { return stack_.empty() ? -1 : stack_.back(); }
  // Takes the pending interrupts that may pre-empt the running code.
  void take_interrupts() {
    if (primask_ || !irq_handler_ || nvic_.next(execution_priority()) < 0) return;
    run_interrupts();
  }

  // ---- faults and the end of a run ----
  void complain(const std::string& who, const std::string& what);
  const std::vector<std::string>& complaints() const { return complaints_; }
  void set_complaint_handler(std::function<void(const std::string&)> fn) {
    on_complaint_ = std::move(fn);
  }
  // Power latch low, hard fault, watchdog: the owner decides how the run ends.
  void end_run(int status, const std::string& reason);
  void set_end_handler(std::function<void(int, const std::string&)> fn) { on_end_ = std::move(fn); }
  // A wall-clock watchdog ends a run that makes no bus access for `seconds`.
  void start_watchdog(double seconds);

  // ---- core models ----
  Nvic& nvic() { return nvic_; }
  SysTickTimer& systick() { return systick_; }
  Rcc& rcc() { return rcc_; }
  const Rcc& rcc() const { return rcc_; }
  FlashInterface& flash() { return flash_; }
  Afio& afio() { return afio_; }
  GpioPort& gpio(char port);
  GpioPort& gpioa() { return gpioa_; }
  GpioPort& gpiob() { return gpiob_; }
  GpioPort& gpioc() { return gpioc_; }
  uint32_t hclk_hz() const { return rcc_.hclk_hz(); }

 private:
  struct Slot {
    Device* dev = nullptr;
    uint32_t base = 0;
    Gate gate = Gate::None;
    uint64_t gate_bit = 0;  // Rcc::gate_bit(gate)
  };
  Slot* slot_for(uint32_t address) {
    if (address - kPeriphBase >= kPeriphSize) return nullptr;
    Slot& s = pages_[(address - kPeriphBase) / kPage];
    return s.dev ? &s : nullptr;
  }
  void step() {
    ++accesses_;
    heartbeat_.store(accesses_, std::memory_order_relaxed);
    clock_.advance(access_units_);
    take_interrupts();
  }
  void run_interrupts();

  Clock clock_;
  Trace trace_{clock_};
  Nvic nvic_{*this};
  Scb scb_{*this};
  SysTickTimer systick_{*this};
  Rcc rcc_{*this};
  FlashInterface flash_{*this};
  Afio afio_{*this};
  GpioPort gpioa_{*this, 'A'}, gpiob_{*this, 'B'}, gpioc_{*this, 'C'};

  std::array<Slot, kPeriphSize / kPage> pages_{};
  bool primask_ = false;
  uint8_t basepri_ = 0;
  // The running priority as BASEPRI may raise it.
  int execution_priority() const {
    return basepri_ == 0 ? running_priority_
                         : std::min<int>(running_priority_, nvic_.preemption(basepri_));
  }
  int running_priority_ = 256;
  std::vector<int> stack_;
  std::function<void(int)> irq_handler_;
  std::function<void(const std::string&)> on_complaint_;
  std::function<void(int, const std::string&)> on_end_;
  std::vector<std::string> complaints_;
  std::string* quiet_ = nullptr;  // a debugger's access is running
  class DebugAccess;
  // The native firmware's clock: the image's cycles a main-loop pass over its bus
  // accesses, less what Platform_Work charges, in zelvik3_bench_image's scenes.
  Time access_units_ = 10 * kUnitsPerCpuCycle;
  uint64_t accesses_ = 0, stores_ = 0;
  std::atomic<uint64_t> heartbeat_{0};
  std::atomic<bool> watchdog_stop_{false};
  std::unique_ptr<std::thread> watchdog_;
};

}  // namespace board
