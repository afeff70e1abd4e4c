// HX8352 controller with its 400 x 240 panel on the eight-bit write bus:
// D0-D7 on PA0-PA7, CS PC0, RS PC1, WR PC2, RES PC4, RD PC12.
//
// A write cycle is a low pulse on WR; the byte on D0-D7 is taken on the
// rising edge (WR coming up from its power-on level is no cycle). With RS low
// the byte selects a register (the index), with RS high it is data for the
// selected register; index 0x22 is pixel memory. The index stays selected
// while CS is high.
//
// Window and write position: registers 0x02/0x03 and 0x04/0x05 hold the
// start and end of axis A, 0x06/0x07 and 0x08/0x09 those of axis B, high byte
// first. Writing a start register moves the write position on that axis to
// the start. After each pixel the position steps along A; past the window's
// end of A (or the panel's edge) it returns to A's start and steps B, which
// wraps the same way. Register 0x16 is the orientation: 0x1C maps A to
// screen Y and B to screen X, 0xBC (axes exchanged) A to screen X and B to
// screen Y. The framebuffer is in screen coordinates (bottom-left origin).
//
// Pixel formats: 16 bits in two bytes (RRRRRGGG GGGBBBBB), or 18 bits in
// three bytes, each component left-aligned (R in D7-D2, G in D7-D2, B in
// D7-D2). Which one the controller expects follows from its configuration
// registers, whose meaning the firmware leaves open; the model takes it as a
// setting, 16 bits unless told otherwise. 18-bit pixels are kept as RGB565
// (the two lowest bits of red and blue and the lowest of green are dropped).
//
// Model choices, documented as such: register reset values are 0 except the
// window ends (0x04/0x05 = 239, 0x08/0x09 = 399), so the window starts as the
// whole panel; the pixel memory is black at power-on and survives a reset; a
// reset pulse must last at least 10 us and the controller takes no byte for
// 5 ms after RES rises (the wait of the start-up sequence).
//
// Power-up: after a reset the panel shows nothing (the picture is black and
// pixels are not stored) until the controller has been taken through its
// power-up sequence, kPowerUp below: the power, gamma and panel registers in
// that order with their values, and after the writes that carry a wait at
// least that wait before the next one; its last write (0x24 = 0x3C) switches
// the display on. A register of the sequence left out, written out of order
// or too soon, or a pixel while the display is off, is a complaint (once per
// reset). The window (0x02-0x09), the orientation (0x16) and 0x01, 0x55 may
// be written at any time and take effect as written.
//
// Complaints: a byte while CS is high, while RES is low or during the start-up
// time, data before any index since reset (pixel data needs index 0x22), an
// index outside the modelled registers, D0-D7 not driven by outputs, a pixel
// left half-written (by a new index or by CS rising), pixel data in an
// orientation other than 0x1C and 0xBC, and a read strobe (RD falling while
// selected): the bus is write-only. A pixel at a position outside the panel
// (the grid's dots in column 400) is taken and dropped, and counted.
//
// The backlight lives outside the controller: a probe reports it, and while it
// is off the picture the eye sees is dimmed to a quarter.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "board/board.h"
#include "board/hx8352_framebuffer.h"

namespace board {

class Hx8352Panel {
 public:
  static constexpr int kCs = 0, kRs = 1, kWr = 2, kRes = 4, kRd = 12;  // port C
  static constexpr uint8_t kPixelMemory = 0x22;
  static constexpr uint8_t kOrientation = 0x16;
  static constexpr Time kMinResetPulse = kUnitsPerUs * 10;
  static constexpr Time kStartUpTime = kUnitsPerMs * 5;

  enum class PixelFormat { Rgb565, Rgb666 };

  struct PowerUpStep {
    uint8_t index, value;
    uint8_t wait_ms;  // before the next write
  };
  static constexpr PowerUpStep kPowerUp[] = {
      {0x83, 0x02, 0},  {0x85, 0x03, 0},  {0x8C, 0x93, 0},  {0x91, 0x01, 0},  {0x83, 0x00, 0},
      {0x3E, 0xB0, 0},  {0x3F, 0x03, 0},  {0x40, 0x10, 0},  {0x41, 0x56, 0},  {0x42, 0x13, 0},
      {0x43, 0x46, 0},  {0x44, 0x23, 0},  {0x45, 0x76, 0},  {0x46, 0x4F, 0},  {0x47, 0x5F, 0},
      {0x48, 0x4F, 0},  {0x49, 0x4F, 0},  {0x17, 0x61, 0},  {0x2B, 0xF9, 10}, {0x1B, 0x14, 0},
      {0x1A, 0x11, 0},  {0x1C, 0x0D, 0},  {0x1F, 0x3D, 20}, {0x19, 0x0A, 0},  {0x19, 0x1A, 40},
      {0x19, 0x12, 40}, {0x1E, 0x20, 50}, {0x3C, 0x60, 0},  {0x3D, 0x40, 0},  {0x34, 0x38, 0},
      {0x35, 0x38, 0},  {0x24, 0x38, 40}, {0x24, 0x3C, 0},
  };

  // The pixel window in screen coordinates, corners inclusive.
  struct Window {
    int x0, y0, x1, y1;
    bool operator==(const Window&) const = default;
  };

  explicit Hx8352Panel(Board& b);

  const Framebuffer& framebuffer() const { return fb_; }
  // What the eye sees: the framebuffer, dimmed while the backlight is off.
  Framebuffer picture() const;
  void set_backlight_probe(std::function<bool()> on) { backlight_ = std::move(on); }
  bool backlight_on() const { return !backlight_ || backlight_(); }

  void set_pixel_format(PixelFormat f) { format_ = f; }
  uint8_t reg(uint8_t index) const { return regs_[index]; }
  uint8_t index() const { return index_; }
  bool display_on() const { return display_on_; }
  bool in_reset() const { return in_reset_; }
  Window window() const;
  // The write position in screen coordinates.
  int cursor_x() const;
  int cursor_y() const;

  // Bytes taken, pixels completed (inside the panel or not), and those of them outside it.
  uint64_t bytes() const { return bytes_; }
  uint64_t pixels() const { return pixels_; }
  uint64_t dropped() const { return dropped_; }
  // Called for every pixel stored, in write order.
  void on_pixel(std::function<void(int x, int y, uint16_t rgb565)> fn) {
    pixel_fn_ = std::move(fn);
  }

 private:
  void on_wr(bool high);
  void on_res(bool high);
  void on_cs(bool high);
  void on_rd(bool high);
  void reset();
  void take_byte(bool rs, uint8_t byte);
  void register_written(uint8_t value);
  void power_up_write(uint8_t value);
  void pixel_byte(uint8_t byte);
  void put_pixel(uint16_t rgb565);
  void step();
  bool exchanged() const { return regs_[kOrientation] == 0xBC; }
  uint16_t pair(uint8_t high_index) const {
    return static_cast<uint16_t>(regs_[high_index] << 8 | regs_[high_index + 1]);
  }
  void complain(const std::string& what) { board_.complain("lcd", what); }

  Board& board_;
  Framebuffer fb_;
  std::array<uint8_t, 256> regs_{};
  uint8_t index_ = 0;
  bool selected_ = false;  // an index has been written since reset
  bool in_reset_ = true;
  bool wr_fell_ = false;
  Time res_fell_at_ = 0;
  Time ready_at_ = 0;
  uint16_t pos_a_ = 0, pos_b_ = 0;
  std::array<uint8_t, 3> pending_{};
  int phase_ = 0;
  PixelFormat format_ = PixelFormat::Rgb565;
  std::function<bool()> backlight_;
  std::function<void(int, int, uint16_t)> pixel_fn_;
  uint64_t bytes_ = 0, pixels_ = 0, dropped_ = 0;
  // Power-up: the next write of kPowerUp expected, and when the last one came.
  size_t power_step_ = 0;
  Time power_write_at_ = 0;
  bool display_on_ = false, sequence_broken_ = false, dark_pixel_told_ = false;
};

}  // namespace board
