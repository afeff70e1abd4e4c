/*
 * Models an I2C bus master as a state machine driven by register accesses and clock events. A CR1
 * or DR access moves phase_ on and schedules the end of a condition or byte; that handler then
 * calls the slaves, sets the status flags and picks the next phase. At most one event is pending
 * at a time. STOP and START requests that arrive while the bus is busy wait in stop_req_ and
 * start_req_ until a handler can honour them. Register reads are part of the protocol too, since
 * reading SR1, SR2 and DR clears flags and can start the next byte.
 */
#include "board/i2c.h"

#include <string>

#include "board/board.h"
#include "hw/stm32f103_map.h"

namespace board {

namespace {
constexpr uint32_t CR1_PE = 1u << 0, CR1_START = 1u << 8, CR1_STOP = 1u << 9, CR1_ACK = 1u << 10,
                   CR1_SWRST = 1u << 15;
constexpr uint32_t kCr1Mask = 0xBFFBu;
constexpr uint32_t CR2_ITERREN = 1u << 8, CR2_ITEVTEN = 1u << 9, CR2_ITBUFEN = 1u << 10;
constexpr uint32_t SR1_SB = 1u << 0, SR1_ADDR = 1u << 1, SR1_BTF = 1u << 2, SR1_ADD10 = 1u << 3,
                   SR1_STOPF = 1u << 4, SR1_RXNE = 1u << 6, SR1_TXE = 1u << 7, SR1_BERR = 1u << 8,
                   SR1_AF = 1u << 10;
constexpr uint32_t kSr1Errors = 0xDF00u;  // BERR ARLO AF OVR PECERR TIMEOUT SMBALERT
constexpr uint32_t SR2_MSL = 1u << 0, SR2_BUSY = 1u << 1, SR2_TRA = 1u << 2;
constexpr uint32_t CCR_FS = 1u << 15, CCR_DUTY = 1u << 14;
constexpr int kScl = 6, kSda = 7;
// Eight data bits and the acknowledge bit.
constexpr uint64_t kBitsPerByte = 9;
}  // namespace

I2c::I2c(Board& b) : Device(b, "i2c1") {}

// Length of one SCL period in clock units, rounded up so that a bit is never shorter than
// programmed. With PCLK1 at 36 MHz, CCR = 180 without FS is 360 cycles, or 10 us; FS with 30 and
// DUTY clear is 90 cycles, or 2.5 us. A zero CCR field counts as 4, so the time cannot be zero.
Time I2c::bit_units() const {
  uint64_t c = ccr_ & 0xFFFu;
  if (c == 0) c = 4;
  const uint64_t cycles = (ccr_ & CCR_FS) ? ((ccr_ & CCR_DUTY) ? 25 * c : 3 * c) : 2 * c;
  const uint64_t pclk = board_.rcc().pclk1_hz();
  return (cycles * kUnitsPerSecond + pclk - 1) / pclk;
}

// Reports the phase that has just ended, stamped with phase_begin_. Handlers must call it before
// they schedule anything, because schedule() overwrites that time.
void I2c::line(LineEvent::Kind kind, uint8_t byte, bool ack) {
  if (on_line_ && lines_ok()) on_line_({kind, phase_begin_, bit_units(), byte, ack});
}

void I2c::schedule(Time delay, void (I2c::*fn)()) {
  if (event_ != 0) board_.clock().cancel(event_);
  phase_begin_ = board_.clock().now();
  event_ = board_.clock().schedule_in(delay, [this, fn] {
    // Cleared before the handler runs, since the handler may schedule the next event and store its
    // id here. The interrupt lines are refreshed afterwards, so handlers need not do it.
    event_ = 0;
    (this->*fn)();
    update_irq();
  });
}

bool I2c::lines_ok() const {
  return board_.gpiob().mode(kScl) == PinMode::AfOD && board_.gpiob().mode(kSda) == PinMode::AfOD;
}

// Recomputes both interrupt levels from the flags and enables, so it must run after any change to
// either. TXE and RXNE count only with ITBUFEN set as well; BTF needs ITEVTEN alone.
void I2c::update_irq() {
  const bool ev =
      (cr2_ & CR2_ITEVTEN) && ((sr1_ & (SR1_SB | SR1_ADDR | SR1_ADD10 | SR1_STOPF | SR1_BTF)) ||
                               ((cr2_ & CR2_ITBUFEN) && (sr1_ & (SR1_TXE | SR1_RXNE))));
  board_.set_irq_level(kEventIrq, ev);
  board_.set_irq_level(kErrorIrq, (cr2_ & CR2_ITERREN) && (sr1_ & kSr1Errors));
}

// Only complains; the transfer goes ahead with its timing either way. A repeated START does not
// pass through here.
void I2c::check_setup() {
  const uint32_t freq = cr2_ & 0x3Fu;
  const uint32_t pclk_mhz = board_.rcc().pclk1_hz() / 1000000u;
  if (freq < 2 || freq > 36 || freq != pclk_mhz)
    board_.complain(name_, "CR2 FREQ is " + std::to_string(freq) + " MHz, PCLK1 runs at " +
                               std::to_string(pclk_mhz) + " MHz");
  if ((ccr_ & 0xFFFu) < ((ccr_ & CCR_FS) ? 1u : 4u))
    board_.complain(name_, "CCR below its minimum");
  if (!lines_ok())
    board_.complain(
        name_,
        "transfer while PB6/PB7 are not alternate-function open-drain: the bus stays silent");
}

// ---- conditions ----

void I2c::begin_start() {
  check_setup();
  phase_ = Phase::Starting;
  schedule(bit_units() / 2, &I2c::start_done);
}

// A repeated START takes a whole bit time, where a first START or a STOP takes half of one.
void I2c::begin_restart() {
  start_req_ = false;
  phase_ = Phase::Restarting;
  sr1_ &= ~(SR1_TXE | SR1_BTF);
  schedule(bit_units(), &I2c::start_done);
}

// Ends both kinds of START. SB now waits for software to read SR1 and then write the address to
// DR; nothing is scheduled until then.
void I2c::start_done() {
  line(phase_ == Phase::Restarting ? LineEvent::Kind::Restart : LineEvent::Kind::Start);
  if (lines_ok())
    for (I2cSlave* s : slaves_) s->start();
  sr1_ = (sr1_ & ~(SR1_TXE | SR1_BTF)) | SR1_SB;
  sr2_ |= SR2_MSL | SR2_BUSY;
  cr1_ &= ~CR1_START;
  tx_pending_ = false;
  phase_ = Phase::Selected;
  // A STOP requested while the START was being generated follows at once, with no address sent.
  if (stop_req_) begin_stop();
}

void I2c::begin_stop() {
  stop_req_ = false;
  phase_ = Phase::Stopping;
  schedule(bit_units() / 2, &I2c::stop_done);
}

void I2c::stop_done() {
  line(LineEvent::Kind::Stop);
  if (lines_ok())
    for (I2cSlave* s : slaves_) s->stop();
  // RXNE is left alone, so the last received byte can still be read after the STOP.
  sr1_ &= ~(SR1_TXE | SR1_BTF | SR1_SB | SR1_ADDR);
  sr2_ &= ~(SR2_MSL | SR2_BUSY | SR2_TRA);
  cr1_ &= ~CR1_STOP;
  tx_pending_ = false;
  phase_ = Phase::Idle;
  // A START written during the STOP was only left standing in CR1; it is picked up here.
  if (cr1_ & CR1_START) begin_start();
}

// ---- bytes ----

void I2c::address_done() {
  bool ack = false;
  // The call stands before the || so that every slave sees the address, even after another has
  // acknowledged it.
  if (lines_ok())
    for (I2cSlave* s : slaves_) ack = s->address(address_) || ack;
  line(LineEvent::Kind::Byte, address_, ack);
  if (ack) {
    sr1_ |= SR1_ADDR;
    // Bit 0 of the address byte is the direction: 1 reads from the slave, 0 writes to it.
    if (address_ & 1u) {
      sr2_ &= ~SR2_TRA;
    } else {
      sr2_ |= SR2_TRA;
      // TXE comes up together with ADDR, so software may queue the first byte in DR before
      // clearing ADDR; clear_addr() then sends it.
      sr1_ |= SR1_TXE;
    }
    phase_ = Phase::AddrAcked;
    if (start_req_) begin_restart();
    return;
  }
  sr1_ |= SR1_AF;
  // With no STOP or START requested, after_byte() does nothing in this phase and the bus waits for
  // software.
  phase_ = Phase::Nacked;
  after_byte();
}

// Reached through the SR1 then SR2 read. A receiver starts its first byte here even if a STOP is
// already requested, which then follows that byte; a transmitter stops at once.
void I2c::clear_addr() {
  sr1_ &= ~SR1_ADDR;
  if (phase_ != Phase::AddrAcked) return;
  if (sr2_ & SR2_TRA) {
    phase_ = Phase::TxReady;
    if (stop_req_)
      begin_stop();
    else if (tx_pending_)
      begin_tx_byte();
  } else {
    begin_rx_byte();
  }
}

// Moving the byte to shift_ frees DR, so TXE rises at the start of the byte and the next one can
// be queued while this one is on the wire.
void I2c::begin_tx_byte() {
  shift_ = tx_data_;
  tx_pending_ = false;
  sr1_ = (sr1_ | SR1_TXE) & ~SR1_BTF;
  phase_ = Phase::TxShift;
  schedule(kBitsPerByte * bit_units(), &I2c::tx_done);
}

void I2c::tx_done() {
  bool ack = false;
  if (lines_ok())
    for (I2cSlave* s : slaves_) ack = s->write(shift_) || ack;
  line(LineEvent::Kind::Byte, shift_, ack);
  if (!ack) {
    sr1_ |= SR1_AF;
    phase_ = Phase::Nacked;
    after_byte();
    return;
  }
  phase_ = Phase::TxReady;
  // A requested STOP or START goes before a queued byte, which is then not sent.
  if (stop_req_ || start_req_) {
    after_byte();
  } else if (tx_pending_) {
    begin_tx_byte();
  } else {
    // Nothing is queued, so the clock stops here until a DR write, a STOP or a START.
    sr1_ |= SR1_BTF;
  }
}

void I2c::begin_rx_byte() {
  // The bus is a wired AND: slaves answering 0xF0 and 0x3C read as 0x30, and with no slave the
  // byte is 0xFF.
  uint8_t byte = 0xFF;
  if (lines_ok())
    for (I2cSlave* s : slaves_) byte &= s->read();
  shift_ = byte;
  phase_ = Phase::RxShift;
  schedule(kBitsPerByte * bit_units(), &I2c::rx_done);
}

void I2c::rx_done() {
  // ACK is sampled when the byte ends, so software must clear it before the last byte is complete,
  // not after.
  const bool ack = cr1_ & CR1_ACK;
  line(LineEvent::Kind::Byte, shift_, ack);
  if (lines_ok())
    for (I2cSlave* s : slaves_) s->master_ack(ack);
  // DR has not been read yet, so the new byte stays in shift_ and reception pauses. The DR read in
  // read() moves it on.
  if (sr1_ & SR1_RXNE) {
    sr1_ |= SR1_BTF;
    phase_ = Phase::RxHeld;
    return;
  }
  dr_ = shift_;
  sr1_ |= SR1_RXNE;
  after_byte();
}

// What follows a byte: the STOP or repeated START asked for, else (receiver)
// the next byte.
void I2c::after_byte() {
  // STOP wins over a repeated START when both are waiting.
  if (stop_req_) {
    begin_stop();
  } else if (start_req_) {
    begin_restart();
  } else if (phase_ == Phase::RxShift) {
    begin_rx_byte();
  }
}

// ---- registers ----

void I2c::reset_registers() {
  if (event_ != 0) board_.clock().cancel(event_);
  event_ = 0;
  cr1_ = cr2_ = oar1_ = oar2_ = sr1_ = sr2_ = ccr_ = 0;
  trise_ = 2;
  dr_ = 0;
  phase_ = Phase::Idle;
  tx_pending_ = stop_req_ = start_req_ = false;
  sb_seen_ = addr_seen_ = btf_seen_ = false;
}

void I2c::disable() {
  if (phase_ != Phase::Idle) {
    board_.complain(name_, "disabled (PE cleared) during a transfer");
    // The slaves are told of a STOP so that none stays in the middle of a transfer.
    if (lines_ok())
      for (I2cSlave* s : slaves_) s->stop();
  }
  if (event_ != 0) board_.clock().cancel(event_);
  event_ = 0;
  // Error flags outlive the disable; the event flags do not.
  sr1_ &= kSr1Errors;
  sr2_ = 0;
  cr1_ &= ~(CR1_START | CR1_STOP | CR1_ACK);
  phase_ = Phase::Idle;
  tx_pending_ = stop_req_ = start_req_ = false;
}

void I2c::write_cr1(uint32_t value) {
  if (value & CR1_SWRST) {
    reset_registers();
    cr1_ = CR1_SWRST;
    return;
  }
  const uint32_t old = cr1_;
  cr1_ = value & kCr1Mask;
  // Must come before the check below: disable() clears START and STOP, so a write that drops PE
  // with one of them set is not also reported as a request while disabled.
  if ((old & CR1_PE) && !(cr1_ & CR1_PE)) disable();
  if (!(cr1_ & CR1_PE)) {
    if (cr1_ & (CR1_START | CR1_STOP)) {
      board_.complain(name_, "START or STOP requested with the peripheral disabled (PE clear)");
      cr1_ &= ~(CR1_START | CR1_STOP);
    }
    return;
  }
  // Only a change from 0 to 1 is a request. Rewriting CR1 to change ACK while START is still set
  // does not ask twice.
  if ((cr1_ & CR1_START) && !(old & CR1_START)) {
    switch (phase_) {
      case Phase::Idle:
        begin_start();
        break;
      case Phase::Address:
      case Phase::TxShift:
      case Phase::RxShift:
        start_req_ = true;
        break;  // after the byte in progress
      case Phase::AddrAcked:
        // A transmitter has no byte under way and can restart now; a receiver first takes the byte
        // that clearing ADDR starts.
        if (sr2_ & SR2_TRA)
          begin_restart();
        else
          start_req_ = true;
        break;
      case Phase::Nacked:
      case Phase::TxReady:
      case Phase::RxHeld:
        begin_restart();
        break;
      default:
        break;  // a condition is being generated already
    }
  }
  // Runs after the START case, so one write setting both from idle finds phase_ at Starting and
  // queues the STOP behind the START.
  if ((cr1_ & CR1_STOP) && !(old & CR1_STOP)) {
    switch (phase_) {
      case Phase::Idle:
        cr1_ &= ~CR1_STOP;
        break;  // not master: nothing to end
      case Phase::Starting:
      case Phase::Restarting:
      case Phase::Address:
      case Phase::TxShift:
      case Phase::RxShift:
      case Phase::AddrAcked:
        stop_req_ = true;
        break;
      case Phase::Selected:
      case Phase::Nacked:
      case Phase::TxReady:
      case Phase::RxHeld:
        begin_stop();
        break;
      default:
        break;
    }
  }
}

void I2c::inject_bus_error() {
  board_.trace().line("i2c", "fault berr");
  // Only the flag is latched; a transfer in progress carries on. Software clears it by writing 0
  // to the bit in SR1.
  sr1_ |= SR1_BERR;
  update_irq();
}

uint32_t I2c::read(uint32_t offset, unsigned) {
  switch (offset) {
    case hw::i2c::CR1:
      return cr1_;
    case hw::i2c::CR2:
      return cr2_;
    case hw::i2c::OAR1:
      return oar1_;
    case hw::i2c::OAR2:
      return oar2_;
    case hw::i2c::DR: {
      const uint8_t v = dr_;
      sr1_ &= ~SR1_RXNE;
      if (btf_seen_) {
        btf_seen_ = false;
        if (phase_ != Phase::RxHeld) sr1_ &= ~SR1_BTF;
      }
      // With bytes A and B both unread, this read returns A, puts B in DR with RXNE set again, and
      // lets the bus go on. phase_ goes back to RxShift because after_byte() starts another byte
      // only from there.
      if (phase_ == Phase::RxHeld) {
        // The byte waiting in the shift register moves on.
        dr_ = shift_;
        sr1_ = (sr1_ | SR1_RXNE) & ~SR1_BTF;
        phase_ = Phase::RxShift;
        after_byte();
      }
      update_irq();
      return v;
    }
    case hw::i2c::SR1:
      // Remembers which flags software has seen, as the second step of a clearing sequence works
      // only on those. If ADDR rises after this read, an SR2 read leaves it set.
      sb_seen_ = sr1_ & SR1_SB;
      addr_seen_ = sr1_ & SR1_ADDR;
      btf_seen_ = sr1_ & SR1_BTF;
      return sr1_;
    case hw::i2c::SR2: {
      const uint32_t v = sr2_;
      if (addr_seen_ && (sr1_ & SR1_ADDR)) {
        clear_addr();
        update_irq();
      }
      addr_seen_ = false;
      return v;
    }
    case hw::i2c::CCR:
      return ccr_;
    case hw::i2c::TRISE:
      return trise_;
    default:
      return unimplemented(offset, "read");
  }
}

void I2c::write(uint32_t offset, uint32_t value, unsigned) {
  if ((cr1_ & CR1_SWRST) && offset != hw::i2c::CR1) return;  // held in reset
  switch (offset) {
    case hw::i2c::CR1:
      write_cr1(value);
      break;
    case hw::i2c::CR2:
      cr2_ = value & 0x1F3Fu;
      break;
    case hw::i2c::OAR1:
      oar1_ = value & 0xC3FFu;
      break;
    case hw::i2c::OAR2:
      oar2_ = value & 0xFFu;
      break;
    case hw::i2c::DR: {
      const uint8_t v = static_cast<uint8_t>(value);
      sr1_ &= ~SR1_RXNE;
      if (sr1_ & SR1_SB) {
        if (!sb_seen_) {
          board_.complain(
              name_,
              "DR written with SB set but without the SR1 read before it: no address is sent");
          dr_ = v;
          break;
        }
        sb_seen_ = false;
        sr1_ &= ~SR1_SB;
        address_ = v;
        // DR written after SB is the address byte and goes straight to the wire, bypassing the
        // tx_data_ queue.
        phase_ = Phase::Address;
        schedule(kBitsPerByte * bit_units(), &I2c::address_done);
        break;
      }
      if (btf_seen_) {
        btf_seen_ = false;
        sr1_ &= ~SR1_BTF;
      }
      const bool transmitter =
          (sr2_ & SR2_TRA) &&
          (phase_ == Phase::AddrAcked || phase_ == Phase::TxReady || phase_ == Phase::TxShift);
      if (!transmitter) {
        dr_ = v;
        break;
      }
      // One byte can wait behind the one being shifted; a further write replaces it.
      if (tx_pending_)
        board_.complain(name_, "DR written while TxE is clear: the waiting byte is lost");
      tx_data_ = v;
      tx_pending_ = true;
      sr1_ &= ~SR1_TXE;
      // With the shifter idle the byte starts now. During a byte, or while ADDR is still set, it
      // waits for tx_done() or clear_addr().
      if (phase_ == Phase::TxReady) begin_tx_byte();
      break;
    }
    case hw::i2c::SR1:
      // Writing 0 clears an error flag, writing 1 keeps it, and other flags ignore the write:
      // 0x0500 with 0xFBFF written leaves 0x0100.
      sr1_ &= value | ~kSr1Errors;
      break;  // error flags are rc_w0
    case hw::i2c::SR2:
      board_.complain(name_, "write to the read-only SR2");
      return;
    case hw::i2c::CCR:
    case hw::i2c::TRISE:
      if (cr1_ & CR1_PE) {
        board_.complain(name_, "CCR or TRISE written while the peripheral is enabled (PE set)");
        return;
      }
      if (offset == hw::i2c::CCR)
        ccr_ = value & 0xCFFFu;
      else
        trise_ = value & 0x3Fu;
      break;
    default:
      unimplemented(offset, "write");
      return;
  }
  update_irq();
}

}  // namespace board
