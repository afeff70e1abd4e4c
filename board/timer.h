// TIM1 (advanced) and TIM2-TIM4 (general purpose): the register file of the
// reference manual and an up-counting time base on the virtual clock.
//
// The counter is computed from virtual time, not ticked: a register access
// brings it up to date, and a clock event is scheduled only for the next moment
// somebody can observe (an update or compare event with its interrupt enabled,
// or a listener such as the ADC trigger). A PWM timer nobody listens to costs
// nothing while it runs.
//
// Semantics kept from the chip: PSC is always preloaded and ARR is preloaded
// while ARPE is set, both taking effect at the next update event (overflow or
// EGR UG); CCRx are preloaded while OCxPE is set; ARR = 0 blocks the counter;
// a counter above ARR runs on to 0xFFFF and wraps; UDIS, URS and OPM act on
// update events; TIM1 counts its repetition counter. Status flags are rc_w0.
// The compare event of a channel in output mode happens whenever the counter
// reaches CCRx, whether or not the channel's output is enabled (the ADC's
// TIM1 CC1 trigger relies on this). Down and centre-aligned counting, slave
// modes and input capture are not modelled and are complained about when used.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/clock.h"
#include "board/device.h"

namespace board {

class Timer : public Device {
 public:
  // `number` 1 to 4 selects the timer's bus, interrupt lines and register set.
  Timer(Board& b, int number);
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;

  int number() const { return number_; }
  // Active (shadow) values, the ones the counter and comparators use, brought
  // up to date with the clock first.
  uint16_t ccr(int channel) {
    sync();
    return ccr_[channel - 1];
  }
  uint16_t arr() {
    sync();
    return arr_;
  }
  uint16_t psc() {
    sync();
    return psc_;
  }
  // Values written by software and not yet transferred by an update event.
  uint16_t ccr_preload(int channel) const { return ccr_pre_[channel - 1]; }
  uint16_t arr_preload() const { return arr_pre_; }
  uint16_t psc_preload() const { return psc_pre_; }
  bool counting() const { return cr1_ & 1u; }
  uint16_t counter();
  uint64_t update_events() {
    sync();
    return updates_;
  }

  // Output compare mode OCxM (0-7) and whether the channel's output is enabled
  // (CCxE, and MOE on TIM1).
  unsigned oc_mode(int channel) const;
  bool output_enabled(int channel) const;
  // Fraction of a period the channel's output is high in PWM mode 1 or 2 with
  // its polarity applied, from the active ARR and CCR; forced modes give 0 or
  // 1. Not meaningful for the frozen and toggle modes (returns -1).
  double pwm_duty(int channel);

  // Called at the moment of the event (one clock event per occurrence).
  void on_update(std::function<void()> fn);
  void on_compare(int channel, std::function<void()> fn);

 private:
  static constexpr int kChannels = 4;
  uint32_t timer_clock_hz() const;
  uint64_t cycles_at(Time t) const;
  Time time_of_cycle(uint64_t cycle) const;
  // Ticks of the counter from now to the next overflow and to channel `ch`'s match.
  uint64_t ticks_to_overflow() const;
  uint64_t ticks_to_match(int ch) const;
  bool compare_active(int ch) const;
  void sync();
  void advance_ticks(uint64_t n, bool notify);
  void overflow(bool notify);
  void update_event(bool from_ug);
  void match(int ch, bool notify);
  void reschedule();
  void update_irq();
  void start_counting();
  bool channel_preloaded(int ch) const;

  int number_;
  bool advanced_;
  bool apb1_;
  std::array<int, 4> irq_{};  // update, compare, trigger/commutation, break (-1: shared or none)
  uint16_t cr1_ = 0, cr2_ = 0, smcr_ = 0, dier_ = 0, sr_ = 0, ccmr1_ = 0, ccmr2_ = 0, ccer_ = 0;
  uint16_t cnt_ = 0, psc_ = 0, psc_pre_ = 0, arr_ = 0, arr_pre_ = 0, rcr_ = 0, rep_ = 0, bdtr_ = 0,
           dcr_ = 0, dmar_ = 0;
  std::array<uint16_t, kChannels> ccr_{}, ccr_pre_{};
  uint64_t origin_ = 0;  // timer-clock cycle at which cnt_ was entered
  uint32_t clock_hz_ = 0;
  uint64_t updates_ = 0;
  bool complained_mode_ = false;
  Clock::EventId event_ = 0;
  std::vector<std::function<void()>> update_listeners_;
  std::array<std::vector<std::function<void()>>, kChannels> compare_listeners_;
};

}  // namespace board
