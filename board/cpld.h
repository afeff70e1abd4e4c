// EPM570 CPLD with its sample memory, at its register bus (D0-D7 on PB8-PB15,
// RS PC6, WR PB1, RD PC7, DONE PC5).
//
// Bus: a WR rising edge with RS high latches the register number from D0-D7;
// with RS low it stores D0-D7 into the latched register. While RD is high the
// CPLD drives the latched register's read value onto D0-D7 (or, in read-out
// mode, the sample memory; below); a register's value settles 100 us after
// RD rises, and until then the lines carry its complement. Every access
// sends its number first: the number is forgotten when the access ends (a
// data cycle, RD falling). Read values: 0-2, 5-7 and 8 read back what
// was written, 9 the keys (0x1F with none held, a held key's line reads 0),
// 15 the digital byte of the newest pair. Complaints: reads of the other
// registers and writes to 9, 10, 14 and 15; a data cycle or a read without
// an address cycle before it; a WR pulse while the microcontroller does not
// drive all of D0-D7; the input register read while a value is settling.
//
// Sampling. The converters run on a 100 MHz clock counted from power-up
// (edges every 10 ns). A point lasts 10 x (D + 1) ns, D = registers 0-2 taken
// when a capture starts. The trigger comparator is clocked once per point and
// sees the point's first converter sample.
//
// Sample memory: kDepth entries, each a (channel A, channel B, digital) byte
// triple, written as a ring. Three 256 K x 8 SRAMs: the host may ask for up to
// 2^18 - 1 samples. Power-up content is 0.
// - D = 0: one entry per point, the converter sample at the point's start.
// - D > 0 (peak detection): two entries per point, written at its end: first
//   the larger raw bytes of both channels over the point (the lower voltage,
//   the smaller display sample), then the smaller raw bytes. The digital byte
//   is that of the point's first and last converter sample.
//
// Capture control, register 13:
// - every write with bit 0 set starts a capture (a running one afresh): DONE
//   low, the decimation taken, writing from the next clock edge. The one
//   exception is the arm below: the byte alone cannot tell them apart (after
//   an aborted capture both are 0x03), the CPLD's state does. A start while
//   in read-out mode, or with register 11's phase bits (0-1) other than 01,
//   is a complaint. Register 12 bit 6
//   clocks the converters: while it is clear they hold their last conversion
//   and the memory fills with that value.
// - a write with bits 0 and 1 set to a capture started and not yet armed
//   arms the trigger (at that moment). The first point
//   that starts after arming and meets the trigger condition is the trigger
//   point t; with register 8 bit 1 clear (trigger off) it is simply the first
//   point after arming. The count C of registers 5-7, taken at the trigger,
//   counts points after it: the capture ends with point t + C, DONE goes high
//   at that point's end and writing stops. (The trigger search runs in steps
//   of kStep or a point: when the trigger and the end both fall into one
//   step, DONE rises at the end of that step.) With D > 0 only the first entry of
//   point t + C is written, so the newest-first read-out pairs the entries of
//   every older point with the smaller raw byte (the larger sample) at the odd
//   index of an odd-length read; and the trigger point is newest entry number
//   C (D = 0), 2C (D > 0, every other entry) or the pair 2C - 1, 2C: in every
//   drawing mode it lands in the column C before the newest.
// - a write with bit 0 clear stops writing; DONE keeps its level until the
//   next start.
//
// Analog trigger (register 8 bit 7 = 0) on channel A (bit 0 = 0) or B: the
// comparator sees v = 254 - raw (raw 255 counts as 254), the scale of the
// level bytes: v = 128 + the sample 126 - raw, and a level byte is 128 plus
// the level's height above the zero row in sample steps. With H = register 3
// and L = register 4 a point is inside when L <= v <= H.
// - bit 2 = 0: the trigger is a point inside after a point outside. Rise
//   (H 0xFF): v rises through L. Fall (L 0): v falls through H. "OUT Win":
//   the signal comes from outside into the window.
// - bit 2 = 1 ("IN Win"): a point outside after a point inside: the signal
//   that was in the window leaves it.
// Digital trigger (bit 7 = 1) on the 8-bit input, p the previous point's
// byte, d this point's, X = register 3, Y = register 4. The bytes the firmware
// sends do not carry the mode, so the CPLD decodes it in this order:
// - bit 6 = 0, "C or D": d becomes ~X, or a bit of Y changes.
// - Y = 0, "Cond": d becomes X.
// - Y = X, "Diff" rising: a bit of X goes 0 -> 1.
// - Y = ~X, "Diff" falling: a bit of X goes 1 -> 0.
// - otherwise "C and D": d equals ~X at a point where a bit of Y changed.
// "becomes" means equal now and not at the previous point. Patterns the
// decode cannot tell apart (a falling difference on all eight bits reads as
// the condition 0xFF; "C and D" with Y = ~X or Y = X reads as "Diff") take
// the earlier meaning.
//
// Read-out: register 8 bit 3 set enters read-out mode; the next read of
// register 15 sets the read pointer to the newest entry. From then on, while
// RD is high, D0-D7 carry channel A's byte of the pointed entry while RS is
// high and channel B's while RS is low; the first RS rising edge presents the
// newest entry, each further one steps to the next older (wrapping around
// the ring). Complaints: an RS step with RD high outside read-out mode or
// before register 15 was read, and the microcontroller driving D0-D7 while the
// CPLD does.
//
// Virtual time: the CPLD catches up with the clock at every register access
// and, while a capture runs, at least every kStep or point. While it waits for
// the trigger only the comparator runs, over stretches of points that cannot
// hold an edge at once (their whole range lies on one side of the window's
// edges); the memory entries of the wait are filled in when the trigger comes
// or an input is about to change, and only as many as the ring keeps.
//
// Registers 11 and 12 drive the coupling (11 bits 2/3) and select codes
// (12 bits 0-2/3-5) of the front ends; 12 bit 7 is the backlight; 11 bits
// 0-1 are the capture phase (01 while a capture is prepared, 00 after),
// checked at every start.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "board/analog_front_end.h"
#include "board/board.h"
#include "board/digital_input.h"
#include "hw/cpld_map.h"

namespace board {

class Cpld {
 public:
  static constexpr uint32_t kDepth = 262144;
  static constexpr Time kClockTick = 18;  // 10 ns
  // Longest stretch of virtual time the CPLD lets pass unprocessed while a
  // capture runs (or one point, if longer).
  static constexpr Time kStep = kUnitsPerUs;
  // A register's value is on D0-D7 this long after RD rises.
  static constexpr Time kSettleTime = 100 * kUnitsPerUs;

  Cpld(Board& b, AnalogFrontEnd& a, AnalogFrontEnd& bch, DigitalInput& digital);
  Cpld(const Cpld&) = delete;
  Cpld& operator=(const Cpld&) = delete;

  uint8_t reg(int n) const { return regs_[n & (hw::cpld::kRegisterCount - 1)]; }
  // The register number of the last address cycle (kept for the record; the
  // CPLD itself forgets it once the access is over).
  uint8_t latched() const { return latched_; }
  uint64_t writes() const { return writes_; }
  void set_keys(uint8_t code) { keys_ = code & hw::cpld::kKeysNone; }
  // Faults for the start-up self-test's failure paths (script `fault
  // cpld-readback`, `fault cpld-done`): registers 0-2 read back with bit 0
  // inverted; DONE never rises (a capture still ends and stops writing).
  void set_readback_fault() { readback_fault_ = true; }
  void set_done_fault() { done_fault_ = true; }
  uint8_t keys() const { return keys_; }
  bool backlight() const { return regs_[hw::cpld::kExtPin1] & hw::cpld::kExt1Backlight; }

  // Brings the memory and trigger up to the present moment.
  void sync();
  bool done() const { return done_; }
  bool capturing() const { return phase_ == Phase::Running || phase_ == Phase::Triggered; }
  bool triggered() const { return phase_ == Phase::Triggered || phase_ == Phase::Complete; }
  // Start time of the last capture's trigger point (valid once triggered).
  Time trigger_time() const { return point_start(trig_point_); }
  uint64_t captures_completed() const { return completed_; }
  struct Entry {
    uint8_t a, b, digital;
  };
  // Entry `age` places older than the newest written one.
  Entry entry(uint32_t age) const;
  uint64_t entries_written() const { return written_; }

 private:
  enum class Phase : uint8_t { Idle, Running, Triggered, Complete };
  void on_wr(bool high);
  void on_rd(bool high);
  void on_rs(bool high);
  void register_written(uint8_t reg, uint8_t value);
  uint8_t register_value(uint8_t reg);
  void control_written(uint8_t value);
  void on_data_read();
  void settle();
  uint8_t data_lines() const;
  void drive_data(int value);  // -1 releases D0-D7
  bool check_contention(const char* when);
  void present();
  bool readout_mode() const { return regs_[hw::cpld::kConfig] & hw::cpld::kCfgReadout; }

  Time point_start(uint64_t p) const { return t0_ + p * period_; }
  Time point_end(uint64_t p) const { return t0_ + (p + 1) * period_; }
  bool converting() const { return regs_[hw::cpld::kExtPin1] & hw::cpld::kExt1Convert; }
  bool searching() const { return phase_ == Phase::Running && armed_; }
  struct Sample {
    int v;      // 254 - raw of the trigger source
    uint8_t d;  // digital input
  };
  Sample trigger_sample(uint64_t p) const;
  void catch_up(Time now);
  void search(uint64_t last);
  void flush();
  void skip_overwritten(uint64_t stop);
  void write_point(uint64_t p, bool last);
  bool fires(int v, uint8_t d) const;
  void trigger_at(uint64_t point);
  void write_entry(uint8_t a, uint8_t b, uint8_t d);
  void complete();
  void schedule();

  Board& board_;
  AnalogFrontEnd& front_a_;
  AnalogFrontEnd& front_b_;
  DigitalInput& digital_;
  std::array<uint8_t, hw::cpld::kRegisterCount> regs_{};
  uint8_t latched_ = 0;
  bool have_number_ = false;  // an address cycle since the last access
  // A register read whose value has not settled yet.
  bool settling_ = false;
  uint8_t settled_value_ = 0;
  Time rd_rose_at_ = 0;
  Clock::EventId settle_event_ = 0;
  uint8_t keys_ = hw::cpld::kKeysNone;
  std::array<int8_t, 8> driven_{-1, -1, -1, -1, -1, -1, -1, -1};  // D0-D7, -1 released
  bool rd_ = false;
  uint64_t writes_ = 0;

  // Sample memory.
  std::vector<uint8_t> mem_a_, mem_b_, mem_d_;
  uint32_t head_ = 0;  // next slot to write
  uint64_t written_ = 0;
  // Read-out.
  bool pointer_set_ = false, first_edge_ = false;
  uint32_t read_age_ = 0;

  // Capture.
  Phase phase_ = Phase::Idle;
  bool done_ = false;
  Time t0_ = 0, period_ = kClockTick, arm_time_ = 0;
  uint32_t decimation_ = 0;
  bool armed_ = false;
  uint64_t next_point_ = 0, trig_point_ = 0, count_ = 0;
  uint64_t deferred_from_ = 0;  // first point whose entries are still owed
  int prev_v_ = 0;
  uint8_t prev_d_ = 0;
  bool have_prev_ = false;
  uint8_t held_a_ = 0, held_b_ = 0;  // last conversions, kept while the converters stop
  uint64_t completed_ = 0;
  bool readback_fault_ = false, done_fault_ = false;
  Clock::EventId event_ = 0;
};

}  // namespace board
