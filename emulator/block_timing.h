// What each translated block costs and how cycles become virtual time: the
// blocks as decoded (instructions, cost, stack reach, the sites whose
// alignment the runner checks), their cycles at the flash and clock settings
// of the moment, and the conversion of cycles at HCLK into board time.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "board/board.h"
#include "cycle_model.h"
#include "hw/stm32f103_map.h"
#include "thumb_decode.h"

namespace emu {

struct BlockProfile {
  uint32_t address = 0;
  uint32_t instructions = 0;  // per execution
  uint64_t executions = 0;
  uint64_t cycles = 0;  // total, branch refills excluded
};

struct Block {
  uint32_t address = 0;
  uint16_t size = 0;  // 0: empty slot
  uint16_t instructions = 0;
  BlockCost cost;
  uint32_t cycles = 0;
  unsigned epoch = ~0u;
  int16_t sp_min = 0;
  bool sp_unknown = false;
  bool ends_in_branch = false;
  bool in_flash = false;
  bool sites_ready = true;
  uint64_t executions = 0;
};

class BlockTiming {
 public:
  BlockTiming();

  // The slot of the block at `address`; decode() it when it does not hold
  // that block (`size` bytes) yet.
  Block& slot(uint32_t address) {
    if (address - hw::kFlashBase < hw::kFlashSize) return flash_[(address - hw::kFlashBase) / 2];
    if (address - hw::kFlashAliasBase < hw::kFlashSize)
      return flash_[(address - hw::kFlashAliasBase) / 2];
    if (address - hw::kSramBase < hw::kSramSize) return ram_[(address - hw::kSramBase) / 2];
    return other_[address];
  }
  static bool holds(const Block& b, uint32_t address, uint32_t size) {
    return b.size == size && b.address == address;
  }
  // `code`: the block's bytes and two more (zero where none).
  void decode(Block& b, uint32_t address, uint32_t size, const uint8_t* code);
  // Forgets the blocks that overlap [address, address + n) and every block
  // outside flash and RAM: their bytes changed.
  void forget(uint32_t address, size_t n);

  // The block's cycles at the settings of the moment.
  uint32_t cycles(Block& b) {
    if (b.epoch != epoch_) {
      b.cycles = b.cost.cycles(ws_, prefetch_, b.in_flash);
      b.epoch = epoch_;
    }
    return b.cycles;
  }
  unsigned wait_states() const { return ws_; }
  // The clock or the flash settings may have changed.
  void set_clock(uint32_t hclk_hz, unsigned wait_states, bool prefetch);
  // Board time for `cycles` more at HCLK; the remainder carries to the next call.
  board::Time units(uint64_t cycles) {
    if (units_per_cycle_ != 0) return cycles * units_per_cycle_;
    const uint64_t num = units_residue_ + cycles * board::kUnitsPerSecond;
    units_residue_ = num % hclk_;
    return num / hclk_;
  }

  // Sites (loads and stores that must be aligned) found by decode() and not
  // yet hooked, each once; from now on they count as hooked, and every block
  // as ready. The block that found them (pending_block(), pending_size()
  // bytes) is to be translated again with its checks.
  std::vector<uint32_t> take_pending_sites();
  uint32_t pending_block() const { return pending_block_; }
  uint32_t pending_size() const { return pending_size_; }
  // The instruction at a hooked site.
  const Insn* site(uint32_t address) const {
    auto it = site_insns_.find(address);
    return it == site_insns_.end() ? nullptr : &it->second;
  }

  std::vector<BlockProfile> profile() const;

 private:
  std::vector<Block> flash_, ram_;
  std::unordered_map<uint32_t, Block> other_;
  std::unordered_map<uint32_t, Insn> site_insns_;
  std::unordered_set<uint32_t> hooked_sites_;
  std::vector<uint32_t> pending_sites_;
  uint32_t pending_block_ = 0, pending_size_ = 0;

  uint32_t hclk_ = 8000000;
  unsigned ws_ = 0;
  bool prefetch_ = true;
  unsigned epoch_ = 0;
  uint64_t units_residue_ = 0;
  board::Time units_per_cycle_ = 0;  // when HCLK divides the time unit
};

}  // namespace emu
