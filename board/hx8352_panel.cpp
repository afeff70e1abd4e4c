/*
 * Turns level changes on the port C control pins into bus cycles of the display controller. The
 * constructor hooks the strobe and select lines; on_wr() checks each cycle and hands the byte on
 * port A to take_byte(), which selects a register, stores a value or collects pixel bytes. The
 * stored registers are the one source for window and orientation and are read again for each
 * pixel, so no cached copy can go stale. The power-up tracker runs beside the register store and
 * decides whether pixels are kept.
 */
#include "board/hx8352_panel.h"

#include <cstdio>

namespace board {

namespace {

struct RegisterReset {
  uint8_t index;
  uint8_t value;
};

// The registers the model knows, with their reset values. Besides the window,
// the orientation and pixel memory, these are the power, gamma and panel
// registers of the start-up sequence: stored, without effect on the picture.
constexpr RegisterReset kRegisters[] = {
    {0x01, 0x00}, {0x02, 0x00}, {0x03, 0x00}, {0x04, 0x00}, {0x05, 0xEF}, {0x06, 0x00},
    {0x07, 0x00}, {0x08, 0x01}, {0x09, 0x8F}, {0x16, 0x00}, {0x17, 0x00}, {0x19, 0x00},
    {0x1A, 0x00}, {0x1B, 0x00}, {0x1C, 0x00}, {0x1E, 0x00}, {0x1F, 0x00}, {0x22, 0x00},
    {0x24, 0x00}, {0x2B, 0x00}, {0x34, 0x00}, {0x35, 0x00}, {0x3C, 0x00}, {0x3D, 0x00},
    {0x3E, 0x00}, {0x3F, 0x00}, {0x40, 0x00}, {0x41, 0x00}, {0x42, 0x00}, {0x43, 0x00},
    {0x44, 0x00}, {0x45, 0x00}, {0x46, 0x00}, {0x47, 0x00}, {0x48, 0x00}, {0x49, 0x00},
    {0x55, 0x00}, {0x83, 0x00}, {0x85, 0x00}, {0x8C, 0x00}, {0x91, 0x00},
};

bool known(uint8_t index) {
  for (const RegisterReset& r : kRegisters)
    if (r.index == index) return true;
  return false;
}

std::string hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

std::string us_text(Time t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f us", to_us(t));
  return buf;
}

constexpr int kDataPins = 8;  // PA0-PA7

}  // namespace

// The callbacks capture this and GpioPort has no call to remove them, so the panel must stay alive
// at the same address while the port can still change.
Hx8352Panel::Hx8352Panel(Board& b) : board_(b) {
  GpioPort& c = b.gpioc();
  c.on_change(kWr, [this](bool h) { on_wr(h); });
  c.on_change(kRes, [this](bool h) { on_res(h); });
  c.on_change(kCs, [this](bool h) { on_cs(h); });
  c.on_change(kRd, [this](bool h) { on_rd(h); });
  reset();
  // The port reports changes only, so the level RES already has is sampled here. If it is high,
  // ready_at_ is still 0 and no start-up wait applies.
  in_reset_ = !c.level(kRes);
}

// Runs at construction and on each fall of RES. The registers must be filled before pair() derives
// the position from them. Pixel format and counters are kept. The orientation becomes 0, so pixels
// are refused until 0x16 is written.
void Hx8352Panel::reset() {
  regs_.fill(0);
  for (const RegisterReset& r : kRegisters) regs_[r.index] = r.value;
  index_ = 0;
  selected_ = false;
  phase_ = 0;
  pos_a_ = pair(0x02);
  pos_b_ = pair(0x06);
  power_step_ = 0;
  display_on_ = sequence_broken_ = dark_pixel_told_ = false;
}

// Registers that take effect whenever they are written.
static bool free_register(uint8_t index) {
  return (index >= 0x02 && index <= 0x09) || index == 0x16 || index == 0x01 || index == 0x55;
}

// Follows the sequence without keeping the register from being stored. power_step_ cannot index
// past the table: reaching its size sets display_on_, and the first test then returns.
void Hx8352Panel::power_up_write(uint8_t value) {
  if (display_on_ || sequence_broken_ || free_register(index_)) return;
  const Time now = board_.clock().now();
  const PowerUpStep& want = kPowerUp[power_step_];
  char buf[160];
  if (index_ != want.index || value != want.value) {
    std::snprintf(buf, sizeof buf,
                  "register 0x%02X = 0x%02X where the power-up sequence has 0x%02X = 0x%02X "
                  "(write %zu of %zu); the display stays off",
                  index_, value, want.index, want.value, power_step_ + 1, std::size(kPowerUp));
    sequence_broken_ = true;
    return complain(buf);
  }
  if (power_step_ > 0) {
    // The wait belongs to the entry before: 0x2B carries 10 ms, so the 0x1B after it must come at
    // least 10 ms later.
    const unsigned wait = kPowerUp[power_step_ - 1].wait_ms;
    if (now - power_write_at_ < wait * kUnitsPerMs) {
      std::snprintf(buf, sizeof buf,
                    "power-up write %zu (0x%02X) %.3f ms after the one before, which needs %u "
                    "ms; the display stays off",
                    power_step_ + 1, want.index, to_us(now - power_write_at_) / 1000.0, wait);
      sequence_broken_ = true;
      return complain(buf);
    }
  }
  // Only writes that match the sequence move this time on, so a free register written during a
  // wait does not restart it.
  power_write_at_ = now;
  if (++power_step_ == std::size(kPowerUp)) display_on_ = true;
}

void Hx8352Panel::on_res(bool high) {
  const Time now = board_.clock().now();
  if (!high) {
    in_reset_ = true;
    res_fell_at_ = now;
    reset();
    return;
  }
  // A short pulse is only reported: the registers were reset on the falling edge, and the start-up
  // wait follows all the same.
  if (now - res_fell_at_ < kMinResetPulse)
    complain("reset pulse of " + us_text(now - res_fell_at_) + ", shorter than 10 us");
  in_reset_ = false;
  ready_at_ = now + kStartUpTime;
}

void Hx8352Panel::on_cs(bool high) {
  if (high && phase_ != 0 && !in_reset_) {
    complain("CS released in the middle of a pixel; the partial pixel is lost");
    phase_ = 0;
  }
}

void Hx8352Panel::on_rd(bool high) {
  if (!high && !board_.gpioc().level(kCs) && !in_reset_)
    complain("read strobe while selected: this bus is write-only");
}

void Hx8352Panel::on_wr(bool high) {
  if (!high) {
    wr_fell_ = true;
    return;
  }
  if (!wr_fell_) return;  // the line coming up from its power-on level
  wr_fell_ = false;
  GpioPort& c = board_.gpioc();
  // The first check that fails drops the byte and leaves index_, phase_ and bytes_ untouched.
  if (in_reset_) return complain("bus activity during reset (WR pulse while RES is low)");
  const Time now = board_.clock().now();
  if (now < ready_at_)
    return complain("byte written " + us_text(now - (ready_at_ - kStartUpTime)) +
                    " after reset; the controller takes none for 5 ms");
  if (c.level(kCs)) return complain("byte written while CS is high");
  GpioPort& a = board_.gpioa();
  constexpr uint16_t kData = (1u << kDataPins) - 1;
  // Alternate-function outputs do not count here. If the low byte of general_push_pull() is 0xFB,
  // wrong is 0x04 and the pin named is 2, the lowest one at fault.
  if (const uint16_t wrong = ~a.general_push_pull() & kData) {
    const int pin = __builtin_ctz(wrong);
    return complain("byte written while D" + std::to_string(pin) + " (PA" + std::to_string(pin) +
                    ") is not a push-pull output");
  }
  ++bytes_;
  take_byte(c.level(kRs), static_cast<uint8_t>(a.levels() & 0xFFu));
}

void Hx8352Panel::take_byte(bool rs, uint8_t byte) {
  if (!rs) {
    if (phase_ != 0) {
      complain("index written in the middle of a pixel; the partial pixel is lost");
      phase_ = 0;
    }
    index_ = byte;
    selected_ = true;
    // An unknown index stays selected; the data bytes after it are dropped without a further
    // complaint.
    if (!known(byte)) complain("index " + hex2(byte) + ": no such register in the model");
    return;
  }
  if (!selected_) return complain("data byte before any index (pixel data needs index 0x22)");
  if (index_ == kPixelMemory) return pixel_byte(byte);
  if (known(index_)) register_written(byte);
}

void Hx8352Panel::register_written(uint8_t value) {
  power_up_write(value);
  regs_[index_] = value;
  board_.trace().line("lcd", "reg 0x%02x 0x%02x", index_, value);
  // Either half of a start pair moves the position at once, using the other half as it stands:
  // from 0, 0x06 = 0x01 gives 256, then 0x07 = 0x2C gives 300. The end registers need no case
  // because step() reads them for each pixel.
  switch (index_) {
    case 0x02:
    case 0x03:
      pos_a_ = pair(0x02);
      break;
    case 0x06:
    case 0x07:
      pos_b_ = pair(0x06);
      break;
    default:
      break;
  }
}

void Hx8352Panel::pixel_byte(uint8_t byte) {
  pending_[phase_++] = byte;
  if (format_ == PixelFormat::Rgb565) {
    if (phase_ < 2) return;
    phase_ = 0;
    put_pixel(static_cast<uint16_t>(pending_[0] << 8 | pending_[1]));
    return;
  }
  if (phase_ < 3) return;
  phase_ = 0;
  // Bytes 0xFC, 0x80, 0x08 give red 31, green 32 and blue 1, stored as 0xFC01.
  put_pixel(
      static_cast<uint16_t>((pending_[0] >> 3) << 11 | (pending_[1] >> 2) << 5 | pending_[2] >> 3));
}

void Hx8352Panel::put_pixel(uint16_t rgb565) {
  const uint8_t orientation = regs_[kOrientation];
  // A refused orientation neither counts the pixel nor moves the position, unlike the dark and
  // off-panel cases below, which do both.
  if (orientation != 0x1C && orientation != 0xBC)
    return complain("pixel written in orientation " + hex2(orientation) +
                    "; the model knows 0x1C and 0xBC");
  ++pixels_;
  if (!display_on_) {
    if (!dark_pixel_told_)
      complain("pixel written before the power-up sequence has switched the display on");
    dark_pixel_told_ = true;
    return step();
  }
  const int x = cursor_x(), y = cursor_y();
  if (x >= Framebuffer::kWidth || y >= Framebuffer::kHeight) {
    ++dropped_;  // the main screen's grid puts dots in column 400 by design
  } else {
    fb_.set(x, y, rgb565);
    if (pixel_fn_) pixel_fn_(x, y, rgb565);
  }
  step();
}

void Hx8352Panel::step() {
  const int size_a = exchanged() ? Framebuffer::kWidth : Framebuffer::kHeight;
  const int size_b = exchanged() ? Framebuffer::kHeight : Framebuffer::kWidth;
  // The window end is tested for equality, so a position beyond it runs on to the panel edge: in
  // orientation 0x1C, start 100 with end 50 wraps after 239. A start at or past the edge returns
  // to itself after each pixel.
  if (pos_a_ != pair(0x04) && pos_a_ < size_a - 1) {
    ++pos_a_;
    return;
  }
  pos_a_ = pair(0x02);
  if (pos_b_ != pair(0x08) && pos_b_ < size_b - 1)
    ++pos_b_;
  else
    pos_b_ = pair(0x06);
}

int Hx8352Panel::cursor_x() const { return exchanged() ? pos_a_ : pos_b_; }
int Hx8352Panel::cursor_y() const { return exchanged() ? pos_b_ : pos_a_; }

Hx8352Panel::Window Hx8352Panel::window() const {
  // Every orientation other than 0xBC, the reset value 0 included, is reported with the 0x1C
  // mapping.
  if (exchanged()) return {pair(0x02), pair(0x06), pair(0x04), pair(0x08)};
  return {pair(0x06), pair(0x02), pair(0x08), pair(0x04)};
}

Framebuffer Hx8352Panel::picture() const {
  if (!display_on_) return Framebuffer{};
  Framebuffer out = fb_;
  if (backlight_on()) return out;
  for (uint16_t& p : out.pixels) {
    // Each component is divided on its own so that no bits leak into its neighbour: 0xFFFF becomes
    // 7, 15, 7, which is 0x39E7.
    const unsigned r = (p >> 11) / 4, g = ((p >> 5) & 0x3Fu) / 4, b = (p & 0x1Fu) / 4;
    p = static_cast<uint16_t>(r << 11 | g << 5 | b);
  }
  return out;
}

}  // namespace board
