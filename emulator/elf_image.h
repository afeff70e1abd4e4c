// The flash image as a programmer sees it: the loadable segments of a 32-bit
// little-endian ARM executable at their physical (load) addresses, and the
// symbol table for the runner's hooks, the stack bounds and the profile.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace emu {

struct Segment {
  uint32_t address = 0;  // physical address: where the programmer writes the bytes
  std::vector<uint8_t> bytes;
};

struct Symbol {
  std::string name;
  uint32_t address = 0;  // Thumb bit removed from functions
  uint32_t size = 0;
  bool function = false;
};

class ElfImage {
 public:
  // Nothing, and `error` says why, unless the file is an ARM ELF32 executable.
  static std::optional<ElfImage> load(const std::string& path, std::string& error);
  static std::optional<ElfImage> parse(std::span<const uint8_t> file, std::string& error);

  const std::vector<Segment>& segments() const { return segments_; }
  const std::vector<Symbol>& symbols() const { return symbols_; }
  uint32_t entry() const { return entry_; }

  // A symbol by its exact name, or a free function by its plain C++ name
  // (`Platform_LoopPass` finds `_Z17Platform_LoopPassv`).
  const Symbol* find(std::string_view name) const;
  // The function whose range holds `address`.
  const Symbol* function_at(uint32_t address) const;

 private:
  std::vector<Segment> segments_;
  std::vector<Symbol> symbols_;
  std::vector<size_t> functions_;  // indices into symbols_, sorted by address
  uint32_t entry_ = 0;
};

}  // namespace emu
