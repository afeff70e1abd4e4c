/*
 * Models the serial port as two independent chains of clock events, one per direction. A DR write
 * starts a transmit frame, whose end in shift_done() delivers the byte and starts a waiting one;
 * host bytes queue up, and each frame's end starts the next. Both directions meet in sr_, and
 * update_irq() derives the interrupt level from its flags and the enables, so it must run after a
 * change to either.
 */
#include "board/usart.h"

#include "board/board.h"
#include "hw/stm32f103_map.h"

namespace board {

namespace {
constexpr uint32_t SR_PE = 1u << 0, SR_FE = 1u << 1, SR_NE = 1u << 2, SR_ORE = 1u << 3,
                   SR_IDLE = 1u << 4, SR_RXNE = 1u << 5, SR_TC = 1u << 6, SR_TXE = 1u << 7;
constexpr uint32_t kSrErrors = SR_PE | SR_FE | SR_NE | SR_ORE | SR_IDLE;
constexpr uint32_t kSrRcw0 = (1u << 9) | (1u << 8) | SR_TC | SR_RXNE;  // CTS, LBD, TC, RXNE
constexpr uint32_t CR1_RE = 1u << 2, CR1_TE = 1u << 3, CR1_IDLEIE = 1u << 4, CR1_RXNEIE = 1u << 5,
                   CR1_TCIE = 1u << 6, CR1_TXEIE = 1u << 7, CR1_PEIE = 1u << 8, CR1_M = 1u << 12,
                   CR1_UE = 1u << 13;
constexpr int kTxPin = 9, kRxPin = 10;
// The host's frame: start bit, eight data bits, one stop bit.
constexpr uint64_t kHostFrameBits = 10;
}  // namespace

Usart::Usart(Board& b) : Device(b, "usart1") {
  // The host's transmitter holds the RX line at its idle level.
  b.gpioa().drive(kRxPin, 1, "the serial host (RX line)");
}

uint32_t Usart::baud() const { return brr_ ? board_.rcc().pclk2_hz() / brr_ : 0; }

// Counts in half bits, since stop bits can be 0.5 or 1.5 long: 8 data bits and 1 stop bit give 2 *
// 9 + 2 = 20 halves. At BRR 625 and 72 MHz that is 20 * 625 / 144,000,000 s, about 86.8 us,
// rounded up to a whole unit.
Time Usart::frame_units() const {
  static constexpr uint64_t stop_halves[4] = {2, 1, 4, 3};
  const uint64_t halves = 2 * (1 + ((cr1_ & CR1_M) ? 9 : 8)) + stop_halves[(cr2_ >> 12) & 3u];
  // A divider under 16 counts as 16, so BRR 0 cannot give a frame of no length.
  const uint64_t div = brr_ < 16 ? 16 : brr_;
  const uint64_t den = 2ull * board_.rcc().pclk2_hz();
  return (halves * div * kUnitsPerSecond + den - 1) / den;
}

void Usart::update_irq() {
  const bool level = ((cr1_ & CR1_RXNEIE) && (sr_ & (SR_RXNE | SR_ORE))) ||
                     ((cr1_ & CR1_TXEIE) && (sr_ & SR_TXE)) ||
                     ((cr1_ & CR1_TCIE) && (sr_ & SR_TC)) || ((cr1_ & CR1_PEIE) && (sr_ & SR_PE)) ||
                     ((cr1_ & CR1_IDLEIE) && (sr_ & SR_IDLE));
  board_.set_irq_level(kIrq, level);
}

void Usart::start_shift(uint16_t data) {
  if (brr_ < 16) board_.complain(name_, "transmission with BRR below 16 (USARTDIV under 1)");
  shifting_ = true;
  shift_data_ = data;
  tdr_full_ = false;
  sr_ |= SR_TXE;
  const Time frame = frame_units();
  if (on_frame_ && !shift_is_idle_frame_) {
    const PinMode m = board_.gpioa().mode(kTxPin);
    if (m == PinMode::AfPP || m == PinMode::AfOD) {
      const double div = brr_ < 16 ? 16.0 : brr_;
      on_frame_(true, board_.clock().now(),
                div * static_cast<double>(kUnitsPerSecond) / board_.rcc().pclk2_hz(),
                static_cast<uint8_t>(data));
    }
  }
  tx_event_ = board_.clock().schedule_in(frame, [this] { shift_done(); });
}

void Usart::shift_done() {
  tx_event_ = 0;
  shifting_ = false;
  if (shift_is_idle_frame_) {
    shift_is_idle_frame_ = false;
  } else {
    const PinMode m = board_.gpioa().mode(kTxPin);
    if (m != PinMode::AfPP && m != PinMode::AfOD) {
      board_.complain(
          name_,
          "byte sent while PA9 is not an alternate-function output; it never reaches the line");
    } else {
      const uint8_t b = static_cast<uint8_t>(shift_data_);
      board_.trace().line("uart", "tx 0x%02x", b);
      if (transmitted_.size() >= transmit_keep_ && !transmitted_.empty()) {
        transmitted_.pop_front();
        ++transmitted_dropped_;
      }
      transmitted_.push_back(b);
      if (on_tx_) on_tx_(b);
    }
  }
  // A waiting byte goes out without a gap. One held back by a disabled transmitter neither starts
  // nor lets TC rise.
  if (tdr_full_ && (cr1_ & CR1_TE) && (cr1_ & CR1_UE))
    start_shift(tdr_);
  else if (!tdr_full_)
    sr_ |= SR_TC;
  update_irq();
}

std::vector<uint8_t> Usart::take_transmitted() {
  std::vector<uint8_t> out(transmitted_.begin(), transmitted_.end());
  transmitted_.clear();
  transmitted_.shrink_to_fit();
  return out;
}

void Usart::receive_from_host(std::span<const uint8_t> bytes) {
  host_queue_.insert(host_queue_.end(), bytes.begin(), bytes.end());
  // With a frame under way, host_byte_done() picks the new bytes up; a second chain started here
  // would deliver them too early. After an idle line there is no fraction to carry on.
  if (rx_event_ == 0 && !host_queue_.empty()) {
    rx_frame_rem_ = 0;
    start_host_byte();
  }
}

void Usart::start_host_byte() {
  const uint64_t total = kHostFrameBits * kUnitsPerSecond + rx_frame_rem_;
  // Carries the division's remainder so that rounding does not add up over a long run. Were a unit
  // one microsecond, frames at 921600 baud would last 10, then 11 units: 10,000,000 leaves 784,000
  // over, which lifts the next total to 10,784,000.
  rx_frame_rem_ = total % host_baud_;
  rx_event_ = board_.clock().schedule_in(total / host_baud_, [this] { host_byte_done(); });
  if (on_frame_)
    on_frame_(false, board_.clock().now(), static_cast<double>(kUnitsPerSecond) / host_baud_,
              host_queue_.front());
}

void Usart::host_byte_done() {
  rx_event_ = 0;
  const uint8_t b = host_queue_.front();
  // Popped before the next start, because start_host_byte() reports the queue's front as the byte
  // it begins.
  host_queue_.pop_front();
  if (!host_queue_.empty()) start_host_byte();
  receive_byte_now(b);
}

// The first check that holds decides the byte's fate. An overrun leaves the unread byte in rdr_
// and loses the new one, while a framing error still stores its byte and raises RXNE.
void Usart::receive_byte_now(uint8_t b) {
  if (!(cr1_ & CR1_UE) || !(cr1_ & CR1_RE)) {
    board_.trace().line("uart", "dropped 0x%02x", b);
  } else if (board_.gpioa().is_output(kRxPin)) {
    board_.complain(name_, "host byte arrives while PA10 is an output");
    board_.trace().line("uart", "dropped 0x%02x", b);
  } else if (sr_ & SR_RXNE) {
    sr_ |= SR_ORE;
    ++overruns_;
    board_.trace().line("uart", "overrun 0x%02x", b);
  } else {
    const uint32_t rate = baud();
    const uint64_t diff = rate > host_baud_ ? rate - host_baud_ : host_baud_ - rate;
    // Integer form of the 3 % limit: at 921600 baud a difference of up to 27,648 passes. BRR 78 at
    // 72 MHz gives 923,076, off by 1,476; BRR 0 gives rate 0 and fails.
    if (diff * 100 > 3ull * host_baud_) {
      sr_ |= SR_FE;
      board_.complain(name_, "receiver at " + std::to_string(rate) + " baud, host at " +
                                 std::to_string(host_baud_) + " baud: framing error");
    }
    rdr_ = b;
    sr_ |= SR_RXNE;
    board_.trace().line("uart", "rx 0x%02x", b);
  }
  update_irq();
}

uint32_t Usart::read(uint32_t offset, unsigned) {
  switch (offset) {
    case hw::usart::SR:
      // The next DR read clears only flags that an SR read has shown, so an overrun raised between
      // the two reads stays set.
      seen_errors_ |= sr_ & kSrErrors;
      tc_seen_ = sr_ & SR_TC;
      return sr_;
    case hw::usart::DR: {
      const uint32_t v = rdr_;
      sr_ &= ~(SR_RXNE | seen_errors_);
      seen_errors_ = 0;
      update_irq();
      return v;
    }
    case hw::usart::BRR:
      return brr_;
    case hw::usart::CR1:
      return cr1_;
    case hw::usart::CR2:
      return cr2_;
    case hw::usart::CR3:
      return cr3_;
    case hw::usart::GTPR:
      return gtpr_;
    default:
      return unimplemented(offset, "read");
  }
}

void Usart::write(uint32_t offset, uint32_t value, unsigned) {
  switch (offset) {
    case hw::usart::SR:
      // A 0 clears a bit of kSrRcw0, a 1 leaves it, and the other flags ignore the write:
      // 0xFFFFFFDF clears only RXNE.
      sr_ &= value | ~kSrRcw0;
      break;
    case hw::usart::DR: {
      const uint16_t data = static_cast<uint16_t>(value & ((cr1_ & CR1_M) ? 0x1FFu : 0xFFu));
      if (!(cr1_ & CR1_UE) || !(cr1_ & CR1_TE)) {
        board_.complain(name_, "DR written with the USART or its transmitter disabled");
        return;
      }
      if (tc_seen_) {
        sr_ &= ~SR_TC;
        tc_seen_ = false;
      }
      if (!(sr_ & SR_TXE))
        board_.complain(name_, "DR written while TXE is clear: the waiting byte is lost");
      tdr_ = data;
      tdr_full_ = true;
      // start_shift() raises TXE again if the shift register is free, so it stays clear only while
      // a byte waits.
      sr_ &= ~SR_TXE;
      if (!shifting_) start_shift(tdr_);
      break;
    }
    case hw::usart::BRR:
      brr_ = value & 0xFFFFu;
      break;
    case hw::usart::CR1: {
      const bool was_tx = (cr1_ & CR1_UE) && (cr1_ & CR1_TE);
      cr1_ = value & 0x3FFFu;
      const bool tx = (cr1_ & CR1_UE) && (cr1_ & CR1_TE);
      if (!was_tx && tx && !shifting_) {
        // Enabling the transmitter sends an idle frame first.
        shifting_ = true;
        // cr1_ is already updated, as frame_units() reads the word length from it. A byte written
        // during the idle frame waits in tdr_ until shift_done().
        shift_is_idle_frame_ = true;
        tx_event_ = board_.clock().schedule_in(frame_units(), [this] { shift_done(); });
      }
      break;
    }
    case hw::usart::CR2:
      cr2_ = value & 0x7F7Fu;
      break;
    case hw::usart::CR3:
      cr3_ = value & 0x07FFu;
      break;
    case hw::usart::GTPR:
      gtpr_ = value & 0xFFFFu;
      break;
    default:
      unimplemented(offset, "write");
      return;
  }
  update_irq();
}

}  // namespace board
