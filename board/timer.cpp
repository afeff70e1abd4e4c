/*
 * Brings a timer's registers up to date from the virtual clock on demand. cnt_ and origin_ form a
 * pair, the count and the timer-clock cycle at which it was entered; sync() moves both forward,
 * passing through match() and overflow() for flags and listeners. Register accesses call sync()
 * first and then refresh the interrupt lines. reschedule() keeps at most one clock event planned,
 * whose callback runs the same steps and plans the next.
 */
#include "board/timer.h"

#include <limits>

#include "board/board.h"
#include "hw/stm32f103_map.h"

namespace board {

namespace {
constexpr uint16_t CR1_CEN = 1u << 0, CR1_UDIS = 1u << 1, CR1_URS = 1u << 2, CR1_OPM = 1u << 3,
                   CR1_DIR = 1u << 4, CR1_CMS = 3u << 5, CR1_ARPE = 1u << 7;
constexpr uint16_t SR_UIF = 1u << 0;
constexpr uint16_t BDTR_MOE = 1u << 15;
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

// write() masks values with these, so bits the timer lacks are not stored: a CCER write of 0xFFFF
// keeps 0x3333 on TIM2.
struct Layout {
  uint16_t cr2, dier, sr, egr, ccer;
};
constexpr Layout kAdvanced{0x7FFD, 0x7FFF, 0x1EFF, 0x00FF, 0x3FFF};
constexpr Layout kGeneral{0x00F8, 0x5F5F, 0x1E5F, 0x005F, 0x3333};
}  // namespace

Timer::Timer(Board& b, int number)
    : Device(b, "tim" + std::to_string(number)),
      number_(number),
      advanced_(number == 1),
      apb1_(number != 1) {
  switch (number) {
    case 1:
      irq_ = {hw::TIM1_UP_IRQn, hw::TIM1_CC_IRQn, hw::TIM1_TRG_COM_IRQn, hw::TIM1_BRK_IRQn};
      break;
    case 2:
      irq_ = {hw::TIM2_IRQn, -1, -1, -1};
      break;
    case 3:
      irq_ = {hw::TIM3_IRQn, -1, -1, -1};
      break;
    default:
      irq_ = {hw::TIM4_IRQn, -1, -1, -1};
      break;
  }
}

uint32_t Timer::timer_clock_hz() const { return board_.rcc().timer_clock_hz(apb1_); }

uint64_t Timer::cycles_at(Time t) const {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(t) * clock_hz_ / kUnitsPerSecond);
}

// Rounds up where cycles_at() rounds down, so that at the returned time the cycle has been
// reached. Rounded down, an event could fire just before its tick, and sync() would find nothing
// to do.
Time Timer::time_of_cycle(uint64_t cycle) const {
  const unsigned __int128 num = static_cast<unsigned __int128>(cycle) * kUnitsPerSecond;
  return static_cast<Time>((num + clock_hz_ - 1) / clock_hz_);
}

// The 16-bit subtraction covers both cases: ARR 999 gives 1000 ticks from 0, and 65536 from 1000.
uint64_t Timer::ticks_to_overflow() const {
  // Above ARR the counter runs on to 0xFFFF, wraps without an update and then
  // reaches ARR.
  return static_cast<uint64_t>(static_cast<uint16_t>(arr_ - cnt_)) + 1u;
}

bool Timer::compare_active(int ch) const {
  const uint16_t ccmr = ch <= 2 ? ccmr1_ : ccmr2_;
  const unsigned shift = (ch % 2 == 1) ? 0 : 8;
  return ((ccmr >> shift) & 3u) == 0;  // CCxS = 00: output
}

bool Timer::channel_preloaded(int ch) const {
  const uint16_t ccmr = ch <= 2 ? ccmr1_ : ccmr2_;
  const unsigned shift = (ch % 2 == 1) ? 3 : 11;
  return compare_active(ch) && ((ccmr >> shift) & 1u);
}

unsigned Timer::oc_mode(int channel) const {
  const uint16_t ccmr = channel <= 2 ? ccmr1_ : ccmr2_;
  const unsigned shift = (channel % 2 == 1) ? 4 : 12;
  return (ccmr >> shift) & 7u;
}

bool Timer::output_enabled(int channel) const {
  // CCER has four bits per channel, enable first and polarity second, so channel 3's enable is bit
  // 8.
  const bool cce = (ccer_ >> (4 * (channel - 1))) & 1u;
  return cce && (!advanced_ || (bdtr_ & BDTR_MOE));
}

double Timer::pwm_duty(int channel) {
  sync();
  const bool inverted = (ccer_ >> (4 * (channel - 1) + 1)) & 1u;
  double ref;
  switch (oc_mode(channel)) {
    case 4:
      ref = 0.0;
      break;
    case 5:
      ref = 1.0;
      break;
    case 6:
    case 7: {
      const double period = static_cast<double>(arr_) + 1.0;
      const double c = ccr_[channel - 1];
      // CCR 250 with ARR 999 gives 0.25 in mode 6 and 0.75 in mode 7. A CCR above ARR is held at
      // the full period, so the duty stays within 0 to 1.
      ref = (c >= period ? period : c) / period;
      if (oc_mode(channel) == 7) ref = 1.0 - ref;
      break;
    }
    default:
      return -1.0;
  }
  return inverted ? 1.0 - ref : ref;
}

uint64_t Timer::ticks_to_match(int ch) const {
  const uint64_t to_ovf = ticks_to_overflow();
  const uint16_t v = ccr_[ch - 1];
  // k is 0 when the counter already stands on CCRx, which is not counted as a new match. With ARR
  // 999 and the count at 100, CCR 250 gives 150, while CCR 50 gives 65486, beyond the 900 ticks
  // left, hence kNever.
  const uint64_t k = static_cast<uint16_t>(v - cnt_);
  if (k >= 1 && k < to_ovf) return k;
  if (v == 0) return to_ovf;  // the counter enters 0 at the overflow
  return kNever;
}

void Timer::on_update(std::function<void()> fn) {
  update_listeners_.push_back(std::move(fn));
  reschedule();
}

void Timer::on_compare(int channel, std::function<void()> fn) {
  compare_listeners_[channel - 1].push_back(std::move(fn));
  reschedule();
}

void Timer::start_counting() {
  clock_hz_ = timer_clock_hz();
  // The stopped time must not count, so the present cycle becomes the start of the current count.
  origin_ = cycles_at(board_.clock().now());
  if (!complained_mode_ && ((cr1_ & (CR1_DIR | CR1_CMS)) || (smcr_ & 7u))) {
    complained_mode_ = true;
    board_.complain(name_, "down, centre-aligned or slave-mode counting is not modelled");
  }
}

void Timer::match(int ch, bool notify) {
  if (!compare_active(ch)) return;
  sr_ |= static_cast<uint16_t>(1u << ch);
  if (notify)
    for (auto& fn : compare_listeners_[ch - 1]) fn();
}

void Timer::update_event(bool from_ug) {
  psc_ = psc_pre_;
  if (cr1_ & CR1_ARPE) arr_ = arr_pre_;
  for (int ch = 1; ch <= kChannels; ++ch)
    if (channel_preloaded(ch)) ccr_[ch - 1] = ccr_pre_[ch - 1];
  if (!from_ug || !(cr1_ & CR1_URS)) sr_ |= SR_UIF;
  ++updates_;
  if (!from_ug && (cr1_ & CR1_OPM)) cr1_ &= static_cast<uint16_t>(~CR1_CEN);
}

void Timer::overflow(bool notify) {
  cnt_ = 0;
  if (cr1_ & CR1_UDIS) return;
  if (advanced_) {
    // With RCR 3, one overflow in four makes an update: the three that take rep_ from 3 to 0 are
    // skipped, and the fourth updates and reloads it.
    if (rep_ != 0) {
      --rep_;
      return;
    }
    rep_ = rcr_;
  }
  update_event(false);
  if (notify)
    for (auto& fn : update_listeners_) fn();
  // A CCRx of 0 matches as the overflow enters 0, a tick that advance_ticks() is not given. Tested
  // after the transfer, so that a newly loaded 0 counts.
  for (int ch = 1; ch <= kChannels; ++ch)
    if (ccr_[ch - 1] == 0) match(ch, notify);
}

// Moves the count without an overflow, so n must stay below ticks_to_overflow(). A channel whose
// CCRx equals the present count is left out, since k is 0.
void Timer::advance_ticks(uint64_t n, bool notify) {
  for (int ch = 1; ch <= kChannels; ++ch) {
    const uint64_t k = static_cast<uint16_t>(ccr_[ch - 1] - cnt_);
    if (k >= 1 && k <= n) match(ch, notify);
  }
  cnt_ = static_cast<uint16_t>(cnt_ + n);
}

void Timer::sync() {
  const uint32_t hz = timer_clock_hz();
  if (hz != clock_hz_) {
    // The bus clock changed: keep the moment the current count began.
    const Time began = clock_hz_ ? time_of_cycle(origin_) : board_.clock().now();
    clock_hz_ = hz;
    origin_ = cycles_at(began);
  }
  if (!(cr1_ & CR1_CEN)) return;
  const uint64_t now_c = cycles_at(board_.clock().now());
  while (cr1_ & CR1_CEN) {
    const uint64_t per = static_cast<uint64_t>(psc_) + 1u;
    const uint64_t n = (now_c - origin_) / per;
    if (n == 0) break;
    if (arr_ == 0) {  // a null auto-reload value blocks the counter
      // The blocked time is consumed, or it would be counted in one go once ARR becomes non-zero.
      origin_ += n * per;
      break;
    }
    const uint64_t to_ovf = ticks_to_overflow();
    if (n < to_ovf) {
      advance_ticks(n, true);
      origin_ += n * per;
      break;
    }
    // The last tick is left to overflow(). per still holds the prescaler that timed this period,
    // although overflow() may load a new PSC for the next.
    advance_ticks(to_ovf - 1, true);
    origin_ += to_ovf * per;
    overflow(true);
    // Whole periods nobody watched, with nothing left to transfer: at once.
    bool stable = psc_pre_ == psc_ && (!(cr1_ & CR1_ARPE) || arr_pre_ == arr_) &&
                  !(cr1_ & (CR1_OPM | CR1_UDIS)) && (!advanced_ || rcr_ == 0);
    for (int ch = 1; ch <= kChannels; ++ch)
      if (channel_preloaded(ch) && ccr_pre_[ch - 1] != ccr_[ch - 1]) stable = false;
    if (stable && arr_ != 0 && cnt_ == 0) {
      const uint64_t period =
          (static_cast<uint64_t>(arr_) + 1u) * (static_cast<uint64_t>(psc_) + 1u);
      // With ARR 999 and PSC 71 a period is 72000 cycles, so 250000 cycles skip 3 periods and
      // leave 34000 for the loop; cnt_ stays 0.
      const uint64_t whole = (now_c - origin_) / period;
      if (whole > 0) {
        origin_ += whole * period;
        updates_ += whole;
        sr_ |= SR_UIF;
        // Listeners are not called here: reschedule() plans an event in each period while one
        // waits, so this depends on the clock stopping at those events. A CCRx above ARR is not
        // reached and raises no flag.
        for (int ch = 1; ch <= kChannels; ++ch)
          if (ccr_[ch - 1] <= arr_) match(ch, false);
      }
    }
  }
}

void Timer::reschedule() {
  if (event_ != 0) {
    board_.clock().cancel(event_);
    event_ = 0;
  }
  if (!(cr1_ & CR1_CEN) || arr_ == 0 || clock_hz_ == 0) return;
  uint64_t ticks = kNever;
  bool compare_watched = false;
  for (int ch = 1; ch <= kChannels; ++ch) {
    const bool watched = (dier_ & (1u << ch)) || !compare_listeners_[ch - 1].empty();
    if (!watched || !compare_active(ch)) continue;
    compare_watched = true;
    ticks = std::min(ticks, ticks_to_match(ch));
  }
  // Compare events are planned one period at a time, since an update may
  // change ARR, PSC and CCRx.
  if (compare_watched || (dier_ & 1u) || !update_listeners_.empty())
    ticks = std::min(ticks, ticks_to_overflow());
  if (ticks == kNever) return;
  // Counted from origin_, the start of the current count, and not from now, so the part of a tick
  // already passed is included.
  const uint64_t at = origin_ + ticks * (static_cast<uint64_t>(psc_) + 1u);
  event_ = board_.clock().schedule_at(time_of_cycle(at), [this] {
    // Cleared first, so that reschedule() does not cancel the event that is running.
    event_ = 0;
    sync();
    update_irq();
    reschedule();
  });
}

// Sets levels from the flags, so a line drops once software clears the flag or its enable; it has
// to run after a change to either.
void Timer::update_irq() {
  const uint16_t live = sr_ & dier_;
  if (advanced_) {
    board_.set_irq_level(irq_[0], live & 0x01u);
    board_.set_irq_level(irq_[1], live & 0x1Eu);
    board_.set_irq_level(irq_[2], live & 0x60u);
    board_.set_irq_level(irq_[3], live & 0x80u);
  } else {
    board_.set_irq_level(irq_[0], live & 0x5Fu);
  }
}

uint16_t Timer::counter() {
  sync();
  return cnt_;
}

uint32_t Timer::read(uint32_t offset, unsigned) {
  // An update passed by sync() may have loaded new PSC, ARR or CCRx values, which makes the
  // planned event wrong.
  const uint64_t before = updates_;
  sync();
  uint32_t v;
  switch (offset) {
    case hw::tim::CR1:
      v = cr1_;
      break;
    case hw::tim::CR2:
      v = cr2_;
      break;
    case hw::tim::SMCR:
      v = smcr_;
      break;
    case hw::tim::DIER:
      v = dier_;
      break;
    case hw::tim::SR:
      v = sr_;
      break;
    case hw::tim::EGR:
      v = 0;
      break;  // EGR is write-only
    case hw::tim::CCMR1:
      v = ccmr1_;
      break;
    case hw::tim::CCMR2:
      v = ccmr2_;
      break;
    case hw::tim::CCER:
      v = ccer_;
      break;
    case hw::tim::CNT:
      v = cnt_;
      break;
    case hw::tim::PSC:
      v = psc_pre_;
      break;
    case hw::tim::ARR:
      v = arr_pre_;
      break;
    case hw::tim::RCR:
      if (!advanced_) return unimplemented(offset, "read");
      v = rcr_;
      break;
    case hw::tim::CCR1:
    case hw::tim::CCR2:
    case hw::tim::CCR3:
    case hw::tim::CCR4:
      v = ccr_pre_[(offset - 0x34) / 4];
      break;
    case hw::tim::BDTR:
      if (!advanced_) return unimplemented(offset, "read");
      v = bdtr_;
      break;
    case hw::tim::DCR:
      v = dcr_;
      break;
    case hw::tim::DMAR:
      v = dmar_;
      break;
    default:
      return unimplemented(offset, "read");
  }
  update_irq();
  if (updates_ != before) reschedule();
  return v;
}

void Timer::write(uint32_t offset, uint32_t value, unsigned) {
  // Time up to now is counted under the old register values before any of them changes.
  sync();
  const Layout& l = advanced_ ? kAdvanced : kGeneral;
  const uint16_t v = static_cast<uint16_t>(value);
  switch (offset) {
    case hw::tim::CR1: {
      const bool was_on = cr1_ & CR1_CEN;
      cr1_ = v & 0x03FFu;
      if (!was_on && (cr1_ & CR1_CEN)) start_counting();
      break;
    }
    case hw::tim::CR2:
      cr2_ = v & l.cr2;
      break;
    case hw::tim::SMCR:
      smcr_ = v & 0xFFF7u;
      break;
    case hw::tim::DIER:
      dier_ = v & l.dier;
      break;
    case hw::tim::SR:
      sr_ &= v;
      break;  // rc_w0
    case hw::tim::EGR: {
      const uint16_t egr = v & l.egr;
      if (egr & 1u) {
        // UG: counter and prescaler restart, shadows load unless UDIS.
        cnt_ = 0;
        origin_ = cycles_at(board_.clock().now());
        if (!(cr1_ & CR1_UDIS)) {
          // Reloaded so that the next update comes after a full RCR + 1 overflows.
          rep_ = rcr_;
          update_event(true);
        }
      }
      sr_ |= egr & 0x00FEu;  // CCxG, COMG, TG, BG raise their flags
      break;
    }
    case hw::tim::CCMR1:
      ccmr1_ = v;
      break;
    case hw::tim::CCMR2:
      ccmr2_ = v;
      break;
    case hw::tim::CCER:
      ccer_ = v & l.ccer;
      break;
    case hw::tim::CNT:
      // origin_ stays, so the tick in progress keeps its elapsed part.
      cnt_ = v;
      break;
    case hw::tim::PSC:
      psc_pre_ = v;
      break;
    case hw::tim::ARR:
      arr_pre_ = v;
      // Takes effect at once, so an ARR below the count sends the counter round through 0xFFFF.
      if (!(cr1_ & CR1_ARPE)) arr_ = v;
      break;
    case hw::tim::RCR:
      if (!advanced_) return (void)unimplemented(offset, "write");
      rcr_ = v & 0xFFu;
      break;
    case hw::tim::CCR1:
    case hw::tim::CCR2:
    case hw::tim::CCR3:
    case hw::tim::CCR4: {
      const int ch = static_cast<int>((offset - 0x34) / 4) + 1;
      ccr_pre_[ch - 1] = v;
      if (!channel_preloaded(ch)) ccr_[ch - 1] = v;
      break;
    }
    case hw::tim::BDTR:
      if (!advanced_) return (void)unimplemented(offset, "write");
      bdtr_ = v;
      break;
    case hw::tim::DCR:
      dcr_ = v & 0x1F1Fu;
      break;
    case hw::tim::DMAR:
      dmar_ = v;
      break;
    default:
      unimplemented(offset, "write");
      return;
  }
  update_irq();
  reschedule();
}

}  // namespace board
