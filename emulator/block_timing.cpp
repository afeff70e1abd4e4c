/*
 * Decodes blocks into cached slots and prices them from their instructions. A changed clock or
 * flash setting bumps epoch_, which makes cycles() price a block anew on its next use; changed
 * code goes through forget(), which empties slots. decode() also gathers alignment sites, which
 * wait until take_pending_sites() hands them out.
 */
#include "block_timing.h"

#include <algorithm>

namespace emu {

// One slot per halfword, the smallest step between Thumb instructions.
BlockTiming::BlockTiming() : flash_(hw::kFlashSize / 2), ram_(hw::kSramSize / 2) {}

void BlockTiming::decode(Block& b, uint32_t address, uint32_t size, const uint8_t* code) {
  // forget() leaves address and count in an emptied flash or RAM slot, so a block decoded again
  // there keeps its executions.
  const uint64_t executions = b.address == address ? b.executions : 0;
  b = Block{};
  b.address = address;
  b.size = static_cast<uint16_t>(size);
  b.executions = executions;
  b.in_flash =
      address - hw::kFlashBase < hw::kFlashSize || address - hw::kFlashAliasBase < hw::kFlashSize;
  std::vector<Insn> insns;
  int sp = 0;
  for (uint32_t off = 0; off + 2 <= size;) {
    const uint16_t h1 = static_cast<uint16_t>(code[off] | code[off + 1] << 8);
    const uint16_t h2 = static_cast<uint16_t>(code[off + 2] | code[off + 3] << 8);
    const Insn in = emu::decode(h1, h2);
    insns.push_back(in);
    sp += in.sp_delta;
    b.sp_min = static_cast<int16_t>(std::min<int>(b.sp_min, sp));
    if (in.sp_unknown) b.sp_unknown = true;
    if (in.mem.align > 1 && in.mem.base != kSp && in.mem.base != kPc) {
      const uint32_t site = address + off;
      site_insns_[site] = in;
      if (!hooked_sites_.count(site)) {
        pending_sites_.push_back(site);
        b.sites_ready = false;
      }
    }
    off += in.size;
  }
  // Not the emulator's own count (uc_ctl_request_cache): from inside a hook
  // that may translate code while a chain of blocks is running, which the
  // library's block chaining does not survive.
  b.instructions = static_cast<uint16_t>(insns.size());
  b.ends_in_branch = !insns.empty() && insns.back().writes_pc;
  b.cost = block_cost(address, insns);
  if (!b.sites_ready) {
    pending_block_ = address;
    pending_size_ = size;
  }
}

// The ranges are half-open: when 2 bytes at 0x20000100 change, a 6-byte block at 0x200000FC goes
// and a 4-byte one stays.
void BlockTiming::forget(uint32_t address, size_t n) {
  for (std::vector<Block>* v : {&flash_, &ram_})
    for (Block& b : *v)
      if (b.size != 0 && b.address < address + n && b.address + b.size > address) b.size = 0;
  other_.clear();
}

void BlockTiming::set_clock(uint32_t hz, unsigned ws, bool prefetch) {
  if (hz != hclk_ || ws != ws_ || prefetch != prefetch_) ++epoch_;
  hclk_ = hz != 0 ? hz : 8000000;
  // A 0 sends units() down the path that carries a remainder.
  units_per_cycle_ = board::kUnitsPerSecond % hclk_ == 0 ? board::kUnitsPerSecond / hclk_ : 0;
  ws_ = ws;
  prefetch_ = prefetch;
}

std::vector<uint32_t> BlockTiming::take_pending_sites() {
  std::vector<uint32_t> out;
  // Overlapping blocks can queue one site twice; insert() lets only the first through.
  for (uint32_t site : pending_sites_)
    if (hooked_sites_.insert(site).second) out.push_back(site);
  pending_sites_.clear();
  for (std::vector<Block>* v : {&flash_, &ram_})
    for (Block& b : *v) b.sites_ready = true;
  for (auto& [a, b] : other_) b.sites_ready = true;
  return out;
}

// Prices past executions at the present settings: 1000 runs of a block that now costs 12 cycles
// count as 12,000. It goes to the cost directly because cycles() writes to the block, which a
// const method cannot do.
std::vector<BlockProfile> BlockTiming::profile() const {
  std::vector<BlockProfile> out;
  auto add = [&](const Block& b) {
    if (b.size == 0 || b.executions == 0) return;
    out.push_back(
        {b.address, b.instructions, b.executions,
         b.executions * static_cast<uint64_t>(b.cost.cycles(ws_, prefetch_, b.in_flash))});
  };
  for (const Block& b : flash_) add(b);
  for (const Block& b : ram_) add(b);
  for (const auto& [a, b] : other_) add(b);
  return out;
}

}  // namespace emu
