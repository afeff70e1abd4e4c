#include "board/cpld.h"

#include <algorithm>
#include <cstdio>

namespace board {

using namespace hw::cpld;

namespace {
constexpr int kWr = 1, kDone = 5, kRs = 6, kRd = 7, kD0 = 8;
}

Cpld::Cpld(Board& b, AnalogFrontEnd& a, AnalogFrontEnd& bch, DigitalInput& digital)
    : board_(b),
      front_a_(a),
      front_b_(bch),
      digital_(digital),
      mem_a_(kDepth),
      mem_b_(kDepth),
      mem_d_(kDepth) {
  b.gpiob().on_change(kWr, [this](bool h) { on_wr(h); });
  b.gpioc().on_change(kRd, [this](bool h) { on_rd(h); });
  b.gpioc().on_change(kRs, [this](bool h) { on_rs(h); });
  b.gpiob().on_input_read([this] { on_data_read(); });
  // DONE idles low until a capture completes.
  b.gpioc().drive(kDone, 0, "cpld DONE");
  a.set_change_hook([this] { sync(); });
  bch.set_change_hook([this] { sync(); });
  digital.set_change_hook([this] { sync(); });
}

uint8_t Cpld::data_lines() const { return static_cast<uint8_t>(board_.gpiob().levels() >> kD0); }

// Only the lines that change are touched: every drive() re-evaluates the port.
void Cpld::drive_data(int value) {
  for (int bit = 0; bit < 8; ++bit) {
    // A negative value gives level -1 for all eight bits; on_rd() passes it when RD falls.
    const int level = value < 0 ? -1 : ((value >> bit) & 1);
    if (driven_[bit] == level) continue;
    driven_[bit] = static_cast<int8_t>(level);
    board_.gpiob().drive(kD0 + bit, level, "the cpld (D0-D7)");
  }
}

bool Cpld::check_contention(const char* when) {
  for (int pin = kD0; pin < kD0 + 8; ++pin) {
    if (board_.gpiob().is_output(pin)) {
      board_.complain("cpld", std::string("bus contention on D0-D7: ") + when +
                                  " while the microcontroller drives the data lines");
      // One complaint covers the whole bus, so the first driven pin ends the check.
      return true;
    }
  }
  return false;
}

void Cpld::on_wr(bool high) {
  if (!high) return;
  if (rd_) board_.complain("cpld", "WR pulse while RD is high");
  const bool address = board_.gpioc().level(kRs);
  // Leaves a bit set for each of PB8 to PB15 that is not a push-pull output. A mask of 0x0C00
  // names the lowest, pin 10, as D2. The cycle is then dropped, and a number latched earlier stays
  // valid.
  if (const uint16_t undriven = ~board_.gpiob().general_push_pull() & 0xFF00u) {
    const int pin = __builtin_ctz(undriven);
    board_.complain("cpld", std::string(address ? "address" : "data") + " cycle while D" +
                                std::to_string(pin - kD0) + " (PB" + std::to_string(pin) +
                                ") is not a push-pull output");
    return;
  }
  const uint8_t d = data_lines();
  if (address) {
    // The low four bits are kept even when the number is too large: 0x1B latches register 11 and
    // also complains.
    latched_ = d & 0x0Fu;
    have_number_ = true;
    if (d > 15) board_.complain("cpld", "address cycle with a register number above 15");
    return;
  }
  if (!have_number_) {
    board_.complain("cpld",
                    "data cycle without an address cycle before it (the register "
                    "number is not kept between accesses)");
    return;
  }
  have_number_ = false;
  ++writes_;
  board_.trace().line("cpld", "W %u 0x%02x", latched_, d);
  register_written(latched_, d);
}

void Cpld::on_rd(bool high) {
  rd_ = high;
  if (!high) {
    if (settle_event_ != 0) board_.clock().cancel(settle_event_);
    settle_event_ = 0;
    settling_ = false;
    drive_data(-1);
    return;
  }
  // Against the microcontroller's outputs the CPLD's drivers stay off: the
  // one complaint says it.
  if (check_contention("RD raised")) return;
  // The read of register 15 that sets the pointer takes the ordinary register path below, since
  // pointer_set_ is still false then. Later RD pulses in read-out mode show samples and need no
  // address cycle.
  if (readout_mode() && pointer_set_) {
    present();
    return;
  }
  if (!have_number_) {
    board_.complain("cpld",
                    "RD raised without an address cycle before it (the register "
                    "number is not kept between accesses)");
    return;
  }
  have_number_ = false;
  const uint8_t v = register_value(latched_);
  board_.trace().line("cpld", "R %u 0x%02x", latched_, v);
  // Until the value has settled the lines show its complement.
  drive_data(static_cast<uint8_t>(~v));
  settling_ = true;
  settled_value_ = v;
  rd_rose_at_ = board_.clock().now();
  settle_event_ = board_.clock().schedule_at(rd_rose_at_ + kSettleTime, [this] {
    settle_event_ = 0;
    settle();
  });
}

void Cpld::settle() {
  if (!settling_) return;
  settling_ = false;
  drive_data(settled_value_);
}

void Cpld::on_data_read() {
  if (!settling_) return;
  const Time since = board_.clock().now() - rd_rose_at_;
  // If the time is up but the event has not run yet, the value goes onto the lines here, and the
  // event then finds settling_ false and does nothing. An earlier read complains and sees the
  // complement.
  if (since >= kSettleTime) return settle();
  char buf[96];
  std::snprintf(buf, sizeof buf, "D0-D7 read %.3f us after RD rose; they settle within 100 us",
                to_us(since));
  board_.complain("cpld", buf);
}

void Cpld::on_rs(bool high) {
  // RS edges with RD low are address cycles.
  if (!rd_) return;
  if (!readout_mode()) {
    if (high) board_.complain("cpld", "RS stepped the sample memory outside read-out mode");
    return;
  }
  if (!pointer_set_) {
    if (high) board_.complain("cpld", "sample memory stepped before register 15 was read");
    return;
  }
  // The first rise after register 15 was read stays on the newest entry, and later rises go one
  // entry back in time: rises 1, 2 and 3 show ages 0, 1 and 2. Falls do not move the pointer; they
  // switch the lines from channel A to channel B of the same entry.
  if (high) {
    if (first_edge_)
      first_edge_ = false;
    else
      read_age_ = (read_age_ + 1) % kDepth;
  }
  check_contention("sample read-out");
  present();
}

void Cpld::present() {
  if (!rd_ || !readout_mode() || !pointer_set_) return;
  const Entry e = entry(read_age_);
  drive_data(board_.gpioc().level(kRs) ? e.a : e.b);
}

Cpld::Entry Cpld::entry(uint32_t age) const {
  // head_ is the slot written next, so age 0 is the one before it. Adding kDepth first keeps the
  // unsigned sum from going below zero: head_ 5 with age 2 gives slot 2, and head_ 0 with age 0
  // gives the last slot.
  const uint32_t i = (head_ + kDepth - 1 - age % kDepth) % kDepth;
  return {mem_a_[i], mem_b_[i], mem_d_[i]};
}

void Cpld::register_written(uint8_t reg, uint8_t value) {
  sync();
  switch (reg) {
    case kKeys:
    case kSample:
      board_.complain("cpld", "write to the read-only register " + std::to_string(reg));
      return;
    case kUnused10:
    case kUnused14:
      board_.complain("cpld", "write to register " + std::to_string(reg) + ", which is not used");
      return;
    default:
      break;
  }
  const uint8_t old = regs_[reg];
  regs_[reg] = value;
  switch (reg) {
    case kConfig:
      if ((old ^ value) & kCfgReadout) {
        pointer_set_ = false;
        first_edge_ = false;
      }
      break;
    case kExtPin0:
      front_a_.set_dc_coupling(value & kExt0DcA);
      front_b_.set_dc_coupling(value & kExt0DcB);
      break;
    case kExtPin1:
      front_a_.set_select_code(value & kExt1SelectA);
      front_b_.set_select_code((value & kExt1SelectB) >> kExt1SelectBShift);
      break;
    case kControl:
      control_written(value);
      break;
    default:
      break;
  }
  schedule();
}

uint8_t Cpld::register_value(uint8_t reg) {
  switch (reg) {
    case kDecimation0:
    case kDecimation0 + 1:
    case kDecimation0 + 2:
      return readback_fault_ ? regs_[reg] ^ 0x01u : regs_[reg];
    case kCount0:
    case kCount0 + 1:
    case kCount0 + 2:
    case kConfig:
      return regs_[reg];
    case kKeys:
      return keys_;
    case kSample:
      if (readout_mode()) {
        sync();
        pointer_set_ = true;
        first_edge_ = true;
        read_age_ = 0;
      }
      return entry(0).digital;
    default:
      board_.complain("cpld",
                      "read of register " + std::to_string(reg) + ", which has no read value");
      return 0xFF;
  }
}

void Cpld::control_written(uint8_t value) {
  const Time now = board_.clock().now();
  if (!(value & kCtlRun)) {
    if (capturing()) phase_ = Phase::Idle;
    armed_ = false;
    return;
  }
  if ((value & kCtlArm) && phase_ == Phase::Running && !armed_) {
    armed_ = true;
    arm_time_ = now;
    if (!(regs_[kConfig] & kCfgTriggerOn)) {
      // Trigger off: the first point that starts from now on.
      trigger_at(now <= t0_ ? 0 : (now - t0_ + period_ - 1) / period_);
    }
    return;
  }
  if (readout_mode()) board_.complain("cpld", "capture started during a sample read-out");
  if ((regs_[kExtPin0] & kExt0Phase) != kExt0PhasePrepared) {
    char buf[96];
    std::snprintf(buf, sizeof buf,
                  "capture started with register 11 bits 0-1 at %u%u (phase 01 comes first)",
                  (regs_[kExtPin0] >> 1) & 1u, regs_[kExtPin0] & 1u);
    board_.complain("cpld", buf);
  }
  decimation_ = regs_[kDecimation0] | (regs_[kDecimation0 + 1] << 8) |
                (static_cast<uint32_t>(regs_[kDecimation0 + 2]) << 16);
  period_ = (static_cast<Time>(decimation_) + 1) * kClockTick;
  t0_ = (now + kClockTick - 1) / kClockTick * kClockTick;
  next_point_ = 0;
  deferred_from_ = 0;
  have_prev_ = false;
  armed_ = false;
  phase_ = Phase::Running;
  if (done_) {
    done_ = false;
    board_.gpioc().drive(kDone, 0, "cpld DONE");
  }
  board_.trace().line("cpld", "start D=%u", decimation_);
}

void Cpld::trigger_at(uint64_t p) {
  phase_ = Phase::Triggered;
  trig_point_ = p;
  count_ = regs_[kCount0] | (regs_[kCount0 + 1] << 8) |
           (static_cast<uint64_t>(regs_[kCount0 + 2]) << 16);
  board_.trace().line("cpld", "trigger");
}

void Cpld::sync() {
  catch_up(board_.clock().now());
  flush();
}

void Cpld::catch_up(Time now) {
  // Until the next point has ended there is nothing to work out, which keeps frequent calls cheap.
  if (!capturing() || now < point_end(next_point_)) return;
  const AnalogFrontEnd::Lines la = front_a_.sample_lines(), lb = front_b_.sample_lines();
  // Entries still owed were sampled with the lines as they were.
  if (la != front_a_.lines() || lb != front_b_.lines()) flush();
  front_a_.set_lines(la);
  front_b_.set_lines(lb);
  const uint64_t last = (now - t0_) / period_;  // points 0 .. last-1 have ended
  // search() may find the trigger partway to last; the next pass of this loop then writes the
  // points from there on.
  while (capturing() && next_point_ < last) {
    if (searching()) {
      search(last);
      continue;
    }
    flush();
    // No trigger to look for: points the ring will overwrite are not computed.
    uint64_t stop = last;
    // The last point itself is included: a trigger at 1000 with a count of 500 stops at 1501, and
    // point 1500 completes the capture.
    if (phase_ == Phase::Triggered) stop = std::min(stop, trig_point_ + count_ + 1);
    skip_overwritten(stop);
    while (capturing() && next_point_ < stop) {
      const uint64_t p = next_point_++;
      write_point(p, phase_ == Phase::Triggered && p == trig_point_ + count_);
    }
    deferred_from_ = next_point_;
    // The newest point becomes the previous one, so a search that begins later can see an edge on
    // its first point.
    const Sample s = trigger_sample(next_point_ - 1);
    prev_v_ = s.v, prev_d_ = s.d, have_prev_ = true;
  }
}

// Only the comparator runs while the trigger is awaited; the memory entries
// are owed (deferred_from_ .. next_point_) until something needs them. A
// stretch of points is passed over whole where it cannot hold an edge: every
// level the source takes in it (its range over the stretch) and the previous
// point lie on the same side of the window's edges, or the digital input
// stands still.
void Cpld::search(uint64_t last) {
  constexpr uint64_t kStretch = 256;
  const bool on = regs_[kConfig] & kCfgTriggerOn;
  const bool digital = regs_[kConfig] & kCfgDigital;
  const AnalogFrontEnd& source = (regs_[kConfig] & kCfgChannelB) ? front_b_ : front_a_;
  const int lo = regs_[kTrigLow], hi = regs_[kTrigHigh];
  const auto inside = [&](int v) { return lo <= v && v <= hi; };
  while (next_point_ < last) {
    const uint64_t end = std::min(last, next_point_ + kStretch);
    if (on && have_prev_) {
      bool quiet;
      if (digital) {
        quiet = !digital_.counting() && trigger_sample(next_point_).d == prev_d_;
      } else if (!converting()) {
        quiet = trigger_sample(next_point_).v == prev_v_;  // the held conversion
      } else {
        const auto r = source.raw_range(point_start(next_point_), point_start(end - 1));
        const int vmin = r.hi >= 254 ? 0 : 254 - r.hi, vmax = r.lo >= 254 ? 0 : 254 - r.lo;
        const bool all_in = lo <= vmin && vmax <= hi;
        const bool none_in = vmax < lo || vmin > hi;
        quiet = (all_in && inside(prev_v_)) || (none_in && !inside(prev_v_));
      }
      if (quiet) {
        const Sample s = trigger_sample(end - 1);
        prev_v_ = s.v, prev_d_ = s.d;
        next_point_ = end;
        continue;
      }
    }
    if (on && digital) {
      // The digital condition reads the pattern only: the analog sample is
      // needed just for the last point (the previous value a later analog
      // condition starts from).
      for (; next_point_ < end; ++next_point_) {
        const uint64_t p = next_point_;
        const Time ts = point_start(p);
        const uint8_t d = digital_.value(ts);
        const bool fire = ts >= arm_time_ && fires(prev_v_, d);
        prev_d_ = d, have_prev_ = true;
        if (fire) {
          prev_v_ = trigger_sample(p).v;
          flush();
          trigger_at(p);
          return;
        }
      }
      prev_v_ = trigger_sample(end - 1).v;
      continue;
    }
    for (; next_point_ < end; ++next_point_) {
      const uint64_t p = next_point_;
      const Sample s = trigger_sample(p);
      const bool fire = point_start(p) >= arm_time_ && fires(s.v, s.d);
      prev_v_ = s.v, prev_d_ = s.d, have_prev_ = true;
      if (fire) {
        flush();
        trigger_at(p);
        return;
      }
    }
  }
}

// Goes back to the first owed point, writes up to where the search had got and ends with
// next_point_ unchanged. None of these points is passed as the last, since they all come before
// the trigger.
void Cpld::flush() {
  if (deferred_from_ >= next_point_) return;
  const uint64_t resume = next_point_;
  next_point_ = deferred_from_;
  skip_overwritten(resume);
  while (next_point_ < resume) write_point(next_point_++, false);
  deferred_from_ = next_point_;
}

void Cpld::skip_overwritten(uint64_t stop) {
  const uint64_t per_point = decimation_ ? 2 : 1;
  // One point more than fills the ring is kept, because the last point of a capture writes one
  // entry instead of two. With a depth of 4096 and two entries a point, 2049 are kept: of 10000
  // pending points 7951 are skipped and head_ moves on by 15902 entries, modulo the depth. stop
  // must not be below next_point_, or the unsigned difference wraps.
  const uint64_t keep = kDepth / per_point + 1;
  if (stop - next_point_ <= keep) return;
  const uint64_t skip = stop - next_point_ - keep;
  head_ = static_cast<uint32_t>((head_ + skip * per_point) % kDepth);
  written_ += skip * per_point;
  next_point_ += skip;
}

Cpld::Sample Cpld::trigger_sample(uint64_t p) const {
  const Time ts = point_start(p);
  const bool b = regs_[kConfig] & kCfgChannelB;
  const uint8_t raw = converting() ? (b ? front_b_ : front_a_).raw(ts) : (b ? held_b_ : held_a_);
  return {raw >= 254 ? 0 : 254 - raw, digital_.value(ts)};
}

bool Cpld::fires(int v, uint8_t d) const {
  const uint8_t cfg = regs_[kConfig];
  if (!(cfg & kCfgTriggerOn)) return true;  // trigger off: the first point after arming
  if (!have_prev_) return false;
  if (!(cfg & kCfgDigital)) {
    const int hi = regs_[kTrigHigh], lo = regs_[kTrigLow];
    const bool in = lo <= v && v <= hi;
    const bool was = lo <= prev_v_ && prev_v_ <= hi;
    return (cfg & kCfgInWindow) ? (was && !in) : (!was && in);
  }
  const uint8_t x = regs_[kTrigHigh], y = regs_[kTrigLow], p = prev_d_;
  const uint8_t changed = p ^ d;
  const uint8_t not_x = static_cast<uint8_t>(~x);
  if (!(cfg & kCfgDigitalDecode)) return (d == not_x && p != not_x) || (changed & y);
  if (y == 0) return d == x && p != x;
  if (y == x) return (x & ~p & d) != 0;
  if (y == not_x) return (x & p & ~d) != 0;
  return d == not_x && (changed & y);
}

void Cpld::write_point(uint64_t p, bool last) {
  const Time ts = point_start(p);
  const uint8_t d = digital_.value(ts);
  if (decimation_ == 0) {
    if (converting()) held_a_ = front_a_.raw(ts), held_b_ = front_b_.raw(ts);
    write_entry(held_a_, held_b_, d);
  } else {
    // The span runs to the start of the point's last tick: a decimation of 9 makes a point of ten
    // ticks, and te lies nine ticks after ts.
    const Time te = ts + static_cast<Time>(decimation_) * kClockTick;
    AnalogFrontEnd::RawRange a{held_a_, held_a_}, b{held_b_, held_b_};
    if (converting()) {
      a = front_a_.raw_range(ts, te);
      b = front_b_.raw_range(ts, te);
      held_a_ = a.lo, held_b_ = b.lo;
    }
    // A decimated point stores its raw maximum first and its minimum second. The last point of a
    // capture stores the maximum alone, so the newest entry is then a maximum. With the converters
    // stopped both are the held value.
    write_entry(a.hi, b.hi, d);
    if (!last) write_entry(a.lo, b.lo, digital_.value(te));
  }
  if (last) complete();
}

void Cpld::write_entry(uint8_t a, uint8_t b, uint8_t d) {
  mem_a_[head_] = a;
  mem_b_[head_] = b;
  mem_d_[head_] = d;
  head_ = (head_ + 1) % kDepth;
  ++written_;
}

void Cpld::complete() {
  phase_ = Phase::Complete;
  done_ = true;
  ++completed_;
  // The injected fault leaves the capture complete inside the model, but DONE does not rise and
  // nothing is traced.
  if (done_fault_) return;
  board_.gpioc().drive(kDone, 1, "cpld DONE");
  board_.trace().line("cpld", "done");
}

void Cpld::schedule() {
  if (event_ != 0) {
    board_.clock().cancel(event_);
    event_ = 0;
  }
  if (!capturing()) return;
  // Wakes up after a step of at least kStep, so short periods are handled in batches. Once
  // triggered it wakes no later than the end of the last point, so that DONE rises on time.
  Time at = board_.clock().now() + std::max(period_, kStep);
  if (phase_ == Phase::Triggered) at = std::min(at, point_end(trig_point_ + count_));
  event_ = board_.clock().schedule_at(at, [this] {
    // The id is spent once the event runs; clearing it keeps schedule() from cancelling it again.
    event_ = 0;
    catch_up(board_.clock().now());
    schedule();
  });
}

}  // namespace board
