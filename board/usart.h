// USART1 on PA9 (TX) and PA10 (RX), asynchronous 8N1-style frames timed from
// BRR and PCLK2 on the virtual clock: a frame is the start bit, 8 or 9 data bits
// and the stop bits, each bit BRR PCLK2 cycles long.
//
// Transmitter: DR feeds the shift register; TXE rises as the byte moves on,
// TC when the line goes idle with nothing left. Enabling TE first sends an
// idle frame. A write while TXE is clear overwrites the waiting byte (and is
// complained about). Each byte that leaves the pin is traced (`uart tx 0xNN`)
// when its stop bit ends and handed to the transmit handler.
// Receiver: bytes from the host arrive one frame apart at the host's line rate
// (921600 baud unless set). A byte completes into DR with RXNE; one that
// completes while RXNE is still set is lost and sets ORE (`uart overrun 0xNN`);
// one that completes with the receiver off is lost (`uart dropped 0xNN`).
// A receiver rate more than 3 % away from the host's gives framing errors.
// ORE/FE/NE/PE clear by reading SR and then DR; RXNE and TC are rc_w0.
// Interrupt (USART1, IRQ 37): RXNE or ORE with RXNEIE, TXE with TXEIE, TC with
// TCIE, PE with PEIE. Parity, the idle-line flag, LIN, smartcard, IrDA,
// synchronous and flow-control modes are not modelled.
//
// Not thread-safe: a bridge to a real port calls receive_from_host() and
// takes the transmitted bytes on the thread that runs the board.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

#include "board/clock.h"
#include "board/device.h"
#include "hw/stm32f103_map.h"

namespace board {

class Usart : public Device {
 public:
  static constexpr int kIrq = hw::USART1_IRQn;
  static constexpr uint32_t kHostBaud = 921600;

  explicit Usart(Board& b);
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;

  // ---- the host side of the serial line ----
  // Queues bytes for the receiver; they arrive back to back at the host rate.
  void receive_from_host(std::span<const uint8_t> bytes);
  void set_host_baud(uint32_t baud) {
    if (baud != 0) host_baud_ = baud;
  }
  // For callers that time the line themselves: a byte whose stop bit ends now.
  void receive_byte_now(uint8_t byte);
  // Bytes queued by the host and not yet complete at the receiver.
  size_t host_bytes_pending() const { return host_queue_.size(); }
  // Every byte sent by the scope, at the end of its stop bit.
  void set_transmit_handler(std::function<void(uint8_t)> fn) { on_tx_ = std::move(fn); }
  // Each frame on TX (from the scope) or RX (from the host) as it starts:
  // the start bit at `begin`, then 8 data bits LSB first and the stop bit,
  // each `bit` long. For waveform traces.
  void set_frame_observer(std::function<void(bool tx, Time begin, double bit, uint8_t byte)> fn) {
    on_frame_ = std::move(fn);
  }
  // The bytes sent since the last call: the newest kTransmitKeep of them, so
  // that a long run nobody takes them from stays within a few MB.
  static constexpr size_t kTransmitKeep = size_t{1} << 20;  // above the largest data frame
  std::vector<uint8_t> take_transmitted();
  void set_transmit_keep(size_t bytes) { transmit_keep_ = bytes; }
  // Bytes that take_transmitted() lost to that bound.
  uint64_t transmitted_dropped() const { return transmitted_dropped_; }

  // Programmed rate (PCLK2 / BRR), 0 when BRR is 0.
  uint32_t baud() const;
  uint64_t overruns() const { return overruns_; }

 private:
  Time frame_units() const;
  void start_shift(uint16_t data);
  void shift_done();
  void start_host_byte();
  void host_byte_done();
  void update_irq();

  uint32_t sr_ = 0x00C0u, brr_ = 0, cr1_ = 0, cr2_ = 0, cr3_ = 0, gtpr_ = 0;
  uint16_t rdr_ = 0, tdr_ = 0;
  uint32_t seen_errors_ = 0;  // error flags an SR read has shown, cleared by the next DR read
  bool tc_seen_ = false;
  bool shifting_ = false, tdr_full_ = false;
  uint16_t shift_data_ = 0;
  bool shift_is_idle_frame_ = false;
  Clock::EventId tx_event_ = 0, rx_event_ = 0;

  uint32_t host_baud_ = kHostBaud;
  std::deque<uint8_t> host_queue_;
  Time rx_frame_start_ = 0;
  uint64_t rx_frame_rem_ = 0;  // fraction of a unit carried between host frames
  std::function<void(uint8_t)> on_tx_;
  std::function<void(bool, Time, double, uint8_t)> on_frame_;
  std::deque<uint8_t> transmitted_;
  size_t transmit_keep_ = kTransmitKeep;
  uint64_t transmitted_dropped_ = 0;
  uint64_t overruns_ = 0;
};

}  // namespace board
