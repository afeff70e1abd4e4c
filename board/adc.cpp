/*
 * Models the converter as registers plus scheduled clock events. Writes to CR2 power it up or
 * down, calibrate it or start a conversion, which external_trigger can do too. Each running
 * operation is one pending event whose id stays non-zero until its callback clears it. A finished
 * conversion puts the connected source's code into DR and sets EOC, and update_irq derives the
 * interrupt line from SR and CR1. Doubtful use by the firmware goes to complain, after which the
 * operation may still go ahead.
 */
#include "board/adc.h"

#include <string>

#include "board/board.h"
#include "hw/stm32f103_map.h"

namespace board {

namespace {
constexpr uint32_t SR_EOC = 1u << 1, SR_STRT = 1u << 4;
constexpr uint32_t CR1_EOCIE = 1u << 5, CR1_AWDIE = 1u << 6, CR1_JEOCIE = 1u << 7,
                   CR1_SCAN = 1u << 8, CR1_DISCEN = 1u << 11, CR1_DUALMOD = 0xFu << 16,
                   CR1_JAWDEN = 1u << 22, CR1_AWDEN = 1u << 23;
constexpr uint32_t CR2_ADON = 1u << 0, CR2_CONT = 1u << 1, CR2_CAL = 1u << 2, CR2_RSTCAL = 1u << 3,
                   CR2_DMA = 1u << 8, CR2_ALIGN = 1u << 11, CR2_EXTTRIG = 1u << 20,
                   CR2_JSWSTART = 1u << 21, CR2_SWSTART = 1u << 22;
constexpr uint32_t kCr2Mask = 0x00FEF90Fu;
constexpr uint64_t kCalibrationCycles = 83, kResetCalibrationCycles = 8;
// Sampling times in half cycles (1.5 ... 239.5) and the 12.5 conversion cycles.
constexpr uint64_t kSampleHalves[8] = {3, 15, 27, 57, 83, 111, 143, 479};
constexpr uint64_t kConversionHalves = 25;
}  // namespace

Adc::Adc(Board& b) : Device(b, "adc1") {}

uint32_t Adc::adc_clock_hz() const {
  // Bits 14-15 of this RCC register pick the divider: a field of 2 divides by 6, so a 72 MHz PCLK2
  // gives 12 MHz. A prescaler change affects the next operation scheduled, not one already
  // running.
  static constexpr uint32_t div[4] = {2, 4, 6, 8};
  const uint32_t cfgr = board_.rcc().read(0x04, 4);
  return board_.rcc().pclk2_hz() / div[(cfgr >> 14) & 3u];
}

Time Adc::adc_cycles(uint64_t halves) const {
  // Half cycles keep the x.5 cycle counts whole, and rounding up keeps an event from firing early.
  // At 12 MHz the shortest conversion is 3 + 25 = 28 halves, about 1.17 us.
  const uint64_t hz2 = 2ull * adc_clock_hz();
  return (halves * kUnitsPerSecond + hz2 - 1) / hz2;
}

void Adc::connect(int channel, std::function<uint16_t()> source) {
  sources_[channel] = std::move(source);
}

void Adc::update_irq() {
  // The line is a level worked out afresh, so this must run after each change of sr_ or cr1_.
  // Nothing here sets SR bits 0 or 2, so only EOC can raise it.
  const bool level = ((sr_ & SR_EOC) && (cr1_ & CR1_EOCIE)) ||
                     ((sr_ & 0x4u) && (cr1_ & CR1_JEOCIE)) || ((sr_ & 0x1u) && (cr1_ & CR1_AWDIE));
  board_.set_irq_level(kIrq, level);
}

void Adc::external_trigger(unsigned extsel) {
  if (!(cr2_ & CR2_EXTTRIG) || ((cr2_ >> 17) & 7u) != extsel) return;
  start_conversion();
}

void Adc::start_conversion() {
  // A non-zero event id means busy: a start during a conversion is dropped without a complaint,
  // and the running one keeps its end time.
  if (!powered() || conv_event_ != 0) return;
  if (cal_event_ != 0 || rstcal_event_ != 0) {
    board_.complain(name_, "conversion started during a calibration");
    return;
  }
  if (board_.clock().now() < powered_at_ + kStabilisation)
    board_.complain(name_, "conversion started less than 1 us after ADON (tSTAB)");
  // Reported once per object; the conversion then runs as a plain single one. SQR1 bits 20-23 hold
  // the sequence length less one, so non-zero means several channels.
  if (!complained_mode_ &&
      ((cr1_ & (CR1_SCAN | CR1_DISCEN | CR1_DUALMOD | CR1_AWDEN | CR1_JAWDEN)) ||
       (cr2_ & (CR2_CONT | CR2_DMA)) || (sqr1_ & (0xFu << 20)))) {
    complained_mode_ = true;
    board_.complain(name_,
                    "scan, continuous, discontinuous, dual, DMA, watchdog or multi-channel "
                    "operation is not modelled");
  }
  const int channel = static_cast<int>(sqr3_ & 0x1Fu);
  if (channel > 17) {
    board_.complain(name_, "regular sequence names channel " + std::to_string(channel));
    return;
  }
  const uint32_t smp =
      channel >= 10 ? (smpr1_ >> (3 * (channel - 10))) & 7u : (smpr2_ >> (3 * channel)) & 7u;
  sr_ |= SR_STRT;
  cr2_ &= ~CR2_SWSTART;
  // The channel is captured by value, so a later SQR3 write cannot redirect a running conversion.
  // Source, pin mode and alignment are read only when the event fires.
  conv_event_ = board_.clock().schedule_in(
      adc_cycles(kSampleHalves[smp] + kConversionHalves), [this, channel] {
        conv_event_ = 0;
        uint16_t code = 0;
        if (channel < 16) {
          // Channels 0-7 on PA0-PA7, 8-9 on PB0-PB1, 10-15 on PC0-PC5.
          const char port = channel < 8 ? 'A' : (channel < 10 ? 'B' : 'C');
          const int pin = channel < 8 ? channel : (channel < 10 ? channel - 8 : channel - 10);
          if (board_.gpio(port).mode(pin) != PinMode::Analog)
            board_.complain(name_, "channel " + std::to_string(channel) + " converted while P" +
                                       port + std::to_string(pin) + " is not an analog input");
        }
        // Without a source the code stays 0, yet EOC is still set, so firmware waiting for it does
        // not hang.
        if (sources_[channel])
          code = sources_[channel]() & 0x0FFFu;
        else
          board_.complain(name_, "conversion of channel " + std::to_string(channel) +
                                     ", which has nothing connected");
        dr_ = (cr2_ & CR2_ALIGN) ? static_cast<uint32_t>(code) << 4 : code;
        sr_ |= SR_EOC;
        ++conversions_;
        update_irq();
      });
}

void Adc::write_cr2(uint32_t value) {
  const uint32_t old = cr2_;
  uint32_t v = value & kCr2Mask;
  v |= old & (CR2_CAL | CR2_RSTCAL);  // only the hardware clears these
  const Time now = board_.clock().now();
  // Stored before the branches below: start_conversion tests ADON in cr2_ and clears SWSTART
  // there, and storing v later would bring SWSTART back.
  cr2_ = v;
  if (!(old & CR2_ADON) && (v & CR2_ADON)) {
    powered_at_ = now;
  } else if ((old & CR2_ADON) && !(v & CR2_ADON)) {
    // Power down: whatever runs stops.
    for (Clock::EventId* e : {&conv_event_, &cal_event_, &rstcal_event_}) {
      // A cancelled callback cannot set EOC or calibrated_ later, and a cleared id lets the next
      // power-up start afresh.
      if (*e != 0) board_.clock().cancel(*e);
      *e = 0;
    }
    cr2_ &= ~(CR2_CAL | CR2_RSTCAL);
  } else if ((old & CR2_ADON) && (value & CR2_ADON) &&
             (value & kCr2Mask & ~CR2_ADON) == (old & ~CR2_ADON)) {
    // The test compares value, not v, so a write that omits a running CAL bit counts as a change.
    // With CR2 at 0x1, writing 0x1 starts a conversion; 0x3 only sets CONT.
    start_conversion();  // ADON written again, nothing else changed
  }

  if ((v & CR2_RSTCAL) && !(old & CR2_RSTCAL)) {
    if (!(v & CR2_ADON)) {
      board_.complain(name_, "calibration reset with the ADC off");
    } else {
      rstcal_event_ = board_.clock().schedule_in(adc_cycles(2 * kResetCalibrationCycles), [this] {
        rstcal_event_ = 0;
        cr2_ &= ~CR2_RSTCAL;
        calibrated_ = false;
      });
    }
  }
  if ((v & CR2_CAL) && !(old & CR2_CAL)) {
    if (!(v & CR2_ADON)) {
      board_.complain(name_, "calibration started with the ADC off");
    } else {
      // Setting ADON and CAL in one write makes now equal powered_at_, which is reported, but the
      // calibration still runs.
      if (now < powered_at_ + adc_cycles(4))
        board_.complain(name_, "calibration started less than two ADC cycles after ADON");
      if (rstcal_event_ != 0)
        board_.complain(name_, "calibration started before its reset has completed");
      cal_event_ = board_.clock().schedule_in(adc_cycles(2 * kCalibrationCycles), [this] {
        cal_event_ = 0;
        cr2_ &= ~CR2_CAL;
        calibrated_ = true;
      });
    }
  }
  if (v & CR2_JSWSTART) {
    board_.complain(name_, "injected conversions are not modelled");
    cr2_ &= ~CR2_JSWSTART;
  }
  // With CR2 at 0x001E0001, writing 0x005E0001 starts a conversion. The ADON restart above cannot
  // have started one too, since a newly set SWSTART makes the value differ from old.
  if ((v & CR2_SWSTART) && !(old & CR2_SWSTART)) {
    if ((v & CR2_EXTTRIG) && ((v >> 17) & 7u) == 7u)
      start_conversion();
    else
      board_.complain(
          name_, "SWSTART set while SWSTART is not the selected trigger (EXTSEL 111, EXTTRIG)");
  }
}

uint32_t Adc::read(uint32_t offset, unsigned) {
  switch (offset) {
    case hw::adc::SR:
      return sr_;
    case hw::adc::CR1:
      return cr1_;
    case hw::adc::CR2:
      return cr2_;
    case hw::adc::SMPR1:
      return smpr1_;
    case hw::adc::SMPR2:
      return smpr2_;
    case hw::adc::JOFR1:
    case hw::adc::JOFR2:
    case hw::adc::JOFR3:
    case hw::adc::JOFR4:
      return jofr_[(offset - 0x14) / 4];
    case hw::adc::HTR:
      return htr_;
    case hw::adc::LTR:
      return ltr_;
    case hw::adc::SQR1:
      return sqr1_;
    case hw::adc::SQR2:
      return sqr2_;
    case hw::adc::SQR3:
      return sqr3_;
    case hw::adc::JSQR:
      return jsqr_;
    case hw::adc::JDR1:
    case hw::adc::JDR2:
    case hw::adc::JDR3:
    case hw::adc::JDR4:
      return 0;  // JDR1-4: no injected conversions
    case hw::adc::DR: {
      // Reading clears EOC and so can drop the interrupt; STRT stays until software clears it.
      const uint32_t v = dr_;
      sr_ &= ~SR_EOC;
      update_irq();
      return v;
    }
    default:
      return unimplemented(offset, "read");
  }
}

void Adc::write(uint32_t offset, uint32_t value, unsigned) {
  switch (offset) {
    case hw::adc::SR:
      // Writing 0 clears a flag and 1 keeps it: 0x1D clears just EOC.
      sr_ &= value & 0x1Fu;
      break;  // rc_w0
    case hw::adc::CR1:
      cr1_ = value & 0x00CFFFFFu;
      break;
    case hw::adc::CR2:
      write_cr2(value);
      break;
    case hw::adc::SMPR1:
      smpr1_ = value & 0x00FFFFFFu;
      break;
    case hw::adc::SMPR2:
      smpr2_ = value & 0x3FFFFFFFu;
      break;
    case hw::adc::JOFR1:
    case hw::adc::JOFR2:
    case hw::adc::JOFR3:
    case hw::adc::JOFR4:
      jofr_[(offset - 0x14) / 4] = value & 0xFFFu;
      break;
    case hw::adc::HTR:
      htr_ = value & 0xFFFu;
      break;
    case hw::adc::LTR:
      ltr_ = value & 0xFFFu;
      break;
    case hw::adc::SQR1:
      sqr1_ = value & 0x00FFFFFFu;
      break;
    case hw::adc::SQR2:
      sqr2_ = value & 0x3FFFFFFFu;
      break;
    case hw::adc::SQR3:
      sqr3_ = value & 0x3FFFFFFFu;
      break;
    case hw::adc::JSQR:
      jsqr_ = value & 0x003FFFFFu;
      break;
    case hw::adc::JDR1:
    case hw::adc::JDR2:
    case hw::adc::JDR3:
    case hw::adc::JDR4:
    case hw::adc::DR:
      board_.complain(name_, "write to a read-only data register");
      return;
    default:
      unimplemented(offset, "write");
      return;
  }
  // Enabling EOCIE while EOC is already set therefore raises the interrupt at once.
  update_irq();
}

}  // namespace board
