// ADC1: power-up, calibration, single regular conversions started by the
// external trigger (EXTSEL, with EXTTRIG), by SWSTART or by writing ADON again,
// end of conversion with its interrupt (ADC1_2, IRQ 18).
//
// Timing from the ADC clock (PCLK2 / ADCPRE): a conversion takes the channel's
// sampling time plus 12.5 cycles; a calibration 83 cycles; a calibration reset
// (no figure in the reference manual) 8 cycles. The ADC must be on for 1 us
// (tSTAB) before a conversion and for two ADC cycles before a calibration.
// A trigger during a conversion or a calibration is ignored. Scan, continuous,
// discontinuous, injected, dual and DMA operation and the analog watchdog are
// not modelled and are complained about when a conversion meets them.
// The reading of a channel comes from the source connected to it; the
// channel's pin must be an analog input.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "board/clock.h"
#include "board/device.h"
#include "hw/stm32f103_map.h"

namespace board {

class Adc : public Device {
 public:
  static constexpr unsigned kTriggerTim1Cc1 = 0;  // EXTSEL 000
  static constexpr int kIrq = hw::ADC1_2_IRQn;
  static constexpr Time kStabilisation = kUnitsPerUs;

  explicit Adc(Board& b);
  uint32_t read(uint32_t offset, unsigned size) override;
  void write(uint32_t offset, uint32_t value, unsigned size) override;

  // `source` gives the 12-bit code of channel 0-17 when it is converted.
  void connect(int channel, std::function<uint16_t()> source);
  // Rising edge of external trigger `extsel` (0-6; 7 is SWSTART).
  void external_trigger(unsigned extsel);

  bool powered() const { return cr2_ & 1u; }
  bool calibrated() const { return calibrated_; }
  bool converting() const { return conv_event_ != 0; }
  uint64_t conversions() const { return conversions_; }
  uint32_t adc_clock_hz() const;

 private:
  Time adc_cycles(uint64_t halves) const;  // duration of `halves` half ADC cycles
  void start_conversion();
  void write_cr2(uint32_t value);
  void update_irq();

  uint32_t sr_ = 0, cr1_ = 0, cr2_ = 0, smpr1_ = 0, smpr2_ = 0, htr_ = 0x0FFF, ltr_ = 0, sqr1_ = 0,
           sqr2_ = 0, sqr3_ = 0, jsqr_ = 0, dr_ = 0;
  std::array<uint32_t, 4> jofr_{};
  std::array<std::function<uint16_t()>, 18> sources_;
  Time powered_at_ = 0;
  bool calibrated_ = false;
  bool complained_mode_ = false;
  Clock::EventId conv_event_ = 0, cal_event_ = 0, rstcal_event_ = 0;
  uint64_t conversions_ = 0;
};

}  // namespace board
