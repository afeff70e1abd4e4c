/*
 * Derives the down-counter from virtual time. Register accesses first call sync(), which turns the
 * time since last_ into whole ticks and keeps the rest in residue_, so no fraction of a tick is
 * lost. A CTRL read may then advance the clock itself, and a second sync() picks up the result.
 */
#include "board/systick.h"

#include <algorithm>

#include "board/board.h"
#include "hw/stm32f103_map.h"

namespace board {

Time SysTickTimer::tick_units() const {
  const uint64_t hz = board_.hclk_hz() / ((ctrl_ & 4u) ? 1u : 8u);
  return kUnitsPerSecond / hz;
}

void SysTickTimer::sync() {
  const Time now = board_.clock().now();
  if (!(ctrl_ & 1u)) {
    // Time spent stopped is dropped, so the count resumes where it stood.
    last_ = now;
    return;
  }
  const Time tick = tick_units();
  Time elapsed = now - last_ + residue_;
  uint64_t ticks = elapsed / tick;
  residue_ = elapsed % tick;
  last_ = now;
  // From 0 with load_ 9, 25 ticks reload to 9, count down to 0 with 15 left, skip one whole period
  // of 10, reload again and end at 5.
  while (ticks > 0) {
    if (val_ == 0) {
      val_ = load_;  // reload step
      --ticks;
      continue;
    }
    const uint64_t step = std::min<uint64_t>(ticks, val_);
    val_ -= static_cast<uint32_t>(step);
    ticks -= step;
    if (val_ == 0) {
      flag_ = true;
      ++periods_;
      if (load_ != 0 && ticks > 0) {
        // Whole periods at once: each is load_ + 1 ticks.
        const uint64_t period = static_cast<uint64_t>(load_) + 1;
        const uint64_t whole = ticks / period;
        periods_ += whole;
        ticks -= whole * period;
      } else if (load_ == 0) {
        ticks = 0;
      }
    }
  }
}

uint32_t SysTickTimer::peek(uint32_t offset) {
  sync();
  switch (offset & ~3u) {
    case hw::systick::CTRL: return ctrl_ | (flag_ ? (1u << 16) : 0u);
    case hw::systick::LOAD: return load_;
    case hw::systick::VAL: return val_;
    default: return read(offset & ~3u, 4);
  }
}

uint32_t SysTickTimer::read(uint32_t offset, unsigned) {
  sync();
  switch (offset) {
    case hw::systick::CTRL: {
      // Only a poll skips: a read right after one that saw the flag still
      // clear. Any other read (say, the read-modify-write that stops the
      // counter) must not move time.
      if ((ctrl_ & 1u) && !flag_ && load_ != 0 && polling_) {
        // Skip ahead: ticks left until the 1 -> 0 step.
        const Time tick = tick_units();
        const uint64_t left = (val_ == 0) ? static_cast<uint64_t>(load_) + 1 : val_;
        // residue_ is already part of the next tick, so it comes off the wait. If a device event
        // comes earlier, time stops there, and a poll that still finds the flag clear lets the
        // next one skip on.
        const Time due = board_.clock().now() + left * tick - residue_;
        const Time target = std::min(due, board_.clock().next_event());
        if (target > board_.clock().now()) board_.clock().advance_to(target);
        sync();
      }
      uint32_t v = ctrl_ | (flag_ ? (1u << 16) : 0u);
      // Must precede the clearing below: a read that reports the flag ends the polling, so the
      // read after it does not move time.
      polling_ = (ctrl_ & 1u) && !flag_;
      flag_ = false;
      return v;
    }
    case hw::systick::LOAD: return load_;
    case hw::systick::VAL: return val_;
    case hw::systick::CALIB: return 0x40002328u;  // no reference clock; 9000 ticks per 1 ms at 72 MHz / 8
    default: return unimplemented(offset, "read");
  }
}

void SysTickTimer::write(uint32_t offset, uint32_t value, unsigned) {
  sync();
  polling_ = false;
  switch (offset) {
    case hw::systick::CTRL: {
      const bool was_on = ctrl_ & 1u;
      ctrl_ = value & 0x7u;
      if (ctrl_ & 2u) board_.complain(name_, "SysTick interrupt enabled; this firmware waits by polling");
      if (!was_on && (ctrl_ & 1u)) residue_ = 0;
      break;
    }
    case hw::systick::LOAD: load_ = value & 0x00FFFFFFu; break;
    case hw::systick::VAL:
      // With the counter at 0 the next tick reloads it, so a running counter raises the flag load_
      // + 1 ticks from here.
      val_ = 0;
      flag_ = false;
      residue_ = 0;
      break;
    default: unimplemented(offset, "write");
  }
}

}  // namespace board
