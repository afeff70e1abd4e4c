// I2C1 on PB6 (SCL) and PB7 (SDA) as a master, with the slaves attached to
// its bus. Bytes take nine SCL periods (eight bits and the acknowledge) at the
// rate CCR and PCLK1 give (standard mode: a period is 2 x CCR cycles; fast
// mode 3 x or 25 x CCR); a START or STOP takes half a period, a repeated
// START a whole one.
//
// Flags and their clearing sequences as in the reference manual: SB (SR1 read
// then DR write, which sends the address byte), ADDR (SR1 read then SR2 read;
// the clock is stretched until then), TxE/BTF (transmitter: a DR write moves
// on at once while the shift register is free; BTF when a byte has gone and
// DR is empty), RxNE/BTF (receiver: after ADDR is cleared the master keeps
// clocking bytes in, acknowledging them while CR1 ACK is set, until a STOP or
// repeated START it was asked for ends the byte in progress; a byte that
// completes while RxNE is set waits in the shift register with BTF and the
// clock stretched). RxNE is also cleared by a DR write. AF when the address
// or a data byte is not acknowledged (the master then holds the bus until
// STOP or a repeated START). Error flags are rc_w0. Interrupts: I2C1_EV
// (IRQ 31, ITEVTEN/ITBUFEN) and I2C1_ER (IRQ 32, ITERREN with BERR, ARLO, AF,
// OVR, PECERR, TIMEOUT or SMBALERT).
// Complaints: START/STOP with PE clear, CCR/TRISE written with PE set, FREQ
// not matching PCLK1, a DR write that skips the SB sequence or overwrites a
// waiting byte, a transfer while PB6/PB7 are not alternate-function
// open-drain (the slaves then hear nothing). Slave mode, SMBus, PEC, DMA and
// 10-bit addressing are not modelled.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "board/clock.h"
#include "board/device.h"
#include "hw/stm32f103_map.h"
#include "board/i2c_slave.h"

namespace board {

class I2c : public Device {
 public:
  static constexpr int kEventIrq = hw::I2C1_EV_IRQn, kErrorIrq = hw::I2C1_ER_IRQn;

  explicit I2c(Board& b);
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;

  void attach(I2cSlave& slave) { slaves_.push_back(&slave); }
  // A misplaced START or STOP on the lines: BERR, as an outside disturbance
  // would give. The transfer in progress goes on, as in master mode.
  void inject_bus_error();
  // One SCL period at the programmed rate.
  Time bit_units() const;
  bool master() const { return sr2_ & 1u; }
  bool idle() const { return phase_ == Phase::Idle; }

  // The bus lines as a waveform trace shows them: each condition and byte
  // once it is complete (a byte's acknowledge is known only then), with the
  // time it began and the SCL period. Only transfers the slaves hear.
  struct LineEvent {
    enum class Kind : uint8_t { Start, Restart, Stop, Byte } kind;
    Time begin = 0, bit = 0;
    uint8_t byte = 0;
    bool ack = false;
  };
  void set_line_observer(std::function<void(const LineEvent&)> fn) { on_line_ = std::move(fn); }

 private:
  enum class Phase {
    Idle,
    Starting,
    Selected,   // SB: waiting for the address byte
    Address,    // address byte on the bus
    AddrAcked,  // ADDR: clock stretched
    Nacked,     // AF: holding the bus
    TxReady,    // waiting for a data byte
    TxShift,
    RxShift,
    RxHeld,  // BTF in receiver mode: clock stretched
    Stopping,
    Restarting,
  };
  void write_cr1(uint32_t value);
  void schedule(Time delay, void (I2c::*fn)());
  bool lines_ok() const;
  void check_setup();
  void begin_start();
  void start_done();
  void begin_restart();
  void begin_stop();
  void stop_done();
  void address_done();
  void clear_addr();
  void begin_tx_byte();
  void tx_done();
  void begin_rx_byte();
  void rx_done();
  void after_byte();
  void disable();
  void reset_registers();
  void update_irq();

  uint32_t cr1_ = 0, cr2_ = 0, oar1_ = 0, oar2_ = 0, sr1_ = 0, sr2_ = 0, ccr_ = 0, trise_ = 2;
  uint8_t dr_ = 0;
  Phase phase_ = Phase::Idle;
  uint8_t address_ = 0, shift_ = 0, tx_data_ = 0;
  bool tx_pending_ = false;
  bool stop_req_ = false, start_req_ = false;
  bool sb_seen_ = false, addr_seen_ = false, btf_seen_ = false;
  Clock::EventId event_ = 0;
  std::vector<I2cSlave*> slaves_;
  Time phase_begin_ = 0;
  std::function<void(const LineEvent&)> on_line_;
  void line(LineEvent::Kind kind, uint8_t byte = 0, bool ack = false);
};

}  // namespace board
